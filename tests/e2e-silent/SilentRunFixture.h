// Fixture of the silent-install runs: a copied bundle in a temporary root (this process's
// QUARNIX_ROOT too, so the fixture's database writes land there), a base product installed in
// installer sessions with the stand-in host, patches in the patch folder, and clean-up of the
// named locks the runs made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BundleRun.h"
#include "HostFixture.h"

namespace e2esilent {

extern const char* const kBaseCode;
extern const char* const kOtherBaseCode;
// Patches of kBaseCode.
extern const char* const kPatch;
extern const char* const kSecond;

class SilentRun : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs the base product (kBaseCode, version 1.0) in one more installer session.
    void InstallBase(const std::string& sessionID, const std::string& collectionID, int tsInstalled,
                     const std::string& version = "1.0");
    // A patch of kBaseCode (or of parentCode) in the patch folder; returns its proxy path.
    std::string AddPatch(const std::string& code, const std::string& version = "1.0.1",
                         const std::string& parentCode = kBaseCode, const std::string& totalSize = "1024");
    void WriteSetupXml(const std::string& body);

    // Runs "--mode=silent" plus extra arguments, reporting to the update manager.
    testsupport::RunResult RunSilent(const std::vector<std::string>& extra = {},
                                     const std::map<std::string, std::string>& env = {});
    // The same with options of the caller's (arguments after "--mode=silent", environment, identity).
    testsupport::RunResult RunSilentWith(testsupport::RunOptions options);

    std::vector<hostfixture::HostCall> Calls(const std::string& sessionID) const {
        return hostfixture::HostCalls(mRun->root(), sessionID);
    }
    std::string Session(const std::string& sessionID) const {
        return hostfixture::SessionFolder(mRun->root(), sessionID);
    }
    // The patch folder's "extensions", and where a run copies the patch's runtime to.
    std::string Extensions() const { return mRun->patchFolder() + "/extensions"; }
    std::string R2() const { return hostfixture::OrvexCommon(mRun->root()) + "/Installers/R2"; }
    // Nothing below the folders is a link, another user's, open to group or others, or holds text.
    void ExpectCopiesSafe(const std::vector<std::string>& folders, const std::string& text) const;
    std::string MirlFile() const;
    std::string BackupFile() const;
    // Collections in which Mirl records the payload as installed.
    std::vector<std::string> InstalledIn(const std::string& code) const;

    std::unique_ptr<testsupport::BundleRun> mRun;
};

// Gives path and everything below it to user 65534, links themselves included.
void GiveToNobody(const std::string& path);

// A machine for the runs beside another user's doings: the base product installed in session S1
// (collection C1) and the patch kPatch in the patch folder. Skipped where no program can be run
// as user 65534.
class SilentRunBesideAnotherUser : public SilentRun {
protected:
    void SetUp() override;
};

// The closing standard-output line for an exit code.
std::string EndLine(int code);

// The update manager's report of the run: the last line (the root's report file collects every run).
std::string ReportOf(const testsupport::RunResult& result);

// The report line of a failed run. These patch folders hold no "resources/main.xml", so no
// dictionary loads and a message that is sent is the empty text.
extern const char* const kTryAgainReport;
extern const char* const kFailedReport;

// A run's end: its exit code, the closing line and the update manager's report.
void ExpectEnd(const testsupport::RunResult& result, int code, const std::string& report);

}  // namespace e2esilent
