/*
 * Sets up a private root for each test, fills it with products and patches, runs the bundle there
 * and checks how the run ended. SetUp creates mRun and the other methods build their paths from
 * it, so none of them may be used before it or after a skip. A test calls InstallBase and
 * AddPatch, then RunSilent, which passes through RunSilentWith, and hands the result to ExpectEnd.
 */
#include "SilentRunFixture.h"

#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"
#include "TreeCheck.h"

namespace e2esilent {

const char* const kBaseCode = "{B0000000-0000-4000-8000-00000000000B}";
const char* const kOtherBaseCode = "{C0000000-0000-4000-8000-00000000000C}";
const char* const kPatch = "{A1000000-0000-4000-8000-000000000001}";
const char* const kSecond = "{A2000000-0000-4000-8000-000000000002}";
const char* const kTryAgainReport = "{\"result\":2,\"message\":\"\"}";
const char* const kFailedReport = "{\"result\":4,\"message\":\"\"}";

void SilentRun::SetUp() {
    // GTEST_SKIP returns here with mRun still null. The test body is then left out but TearDown
    // still runs, hence its null check.
    if (geteuid() != 0) GTEST_SKIP() << "the silent mode needs root";
    mRun.reset(new testsupport::BundleRun);
    setenv("QUARNIX_ROOT", mRun->root().c_str(), 1);
}

void SilentRun::TearDown() {
    if (mRun) hostfixture::RemoveLocks(mRun->root());
}

void SilentRun::InstallBase(const std::string& sessionID, const std::string& collectionID, int tsInstalled,
                            const std::string& version) {
    hostfixture::BaseProduct base =
        hostfixture::SuiteInSession(mRun->root(), kBaseCode, sessionID, collectionID, tsInstalled, version);
    std::string error;
    // A failed ASSERT leaves only InstallBase, so the calling test carries on after it.
    ASSERT_TRUE(hostfixture::InstallBaseProduct(mRun->root(), base, QUARNIX_TEST_HOST_PATH, error)) << error;
}

std::string SilentRun::AddPatch(const std::string& code, const std::string& version, const std::string& parentCode,
                                const std::string& totalSize) {
    hostfixture::Patch patch;
    patch.code = code;
    // Skips the brace and takes four characters: "{A1000000-..." gives "Fix A100", the name that
    // appears in report messages.
    patch.name = "Fix " + code.substr(1, 4);
    patch.version = version;
    patch.parentCode = parentCode;
    patch.totalSize = totalSize;
    return hostfixture::AddPatch(mRun->patchFolder(), patch);
}

void SilentRun::WriteSetupXml(const std::string& body) {
    // The body is inserted unescaped, so a test can also write broken XML with it.
    testsupport::WriteFile(mRun->patchFolder() + "/setup.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PayloadInfo>\n" + body + "</PayloadInfo>\n");
}

testsupport::RunResult SilentRun::RunSilent(const std::vector<std::string>& extra,
                                            const std::map<std::string, std::string>& env) {
    testsupport::RunOptions options;
    options.args = extra;
    options.env = env;
    return RunSilentWith(options);
}

testsupport::RunResult SilentRun::RunSilentWith(testsupport::RunOptions options) {
    // The mode goes in front of the caller's arguments; options is a copy, so the caller's own
    // stays unchanged.
    options.args.insert(options.args.begin(), "--mode=silent");
    options.env["VANTREL_CLIENT_APP_PATH"] = "/Applications/Orvex Updater.app";
    return mRun->Run(options);
}

void SilentRun::ExpectCopiesSafe(const std::vector<std::string>& folders, const std::string& text) const {
    for (const std::string& folder : folders) {
        const auto tree = testsupport::ReadTree(folder);
        // Comparing with an empty list, not just testing for emptiness, makes a failure print the
        // offending entries.
        EXPECT_EQ(testsupport::UnsafeEntries(tree, 0), std::vector<std::string>()) << folder;
        EXPECT_EQ(testsupport::FilesHolding(tree, text), std::vector<std::string>()) << folder;
    }
}

std::string SilentRun::MirlFile() const {
    return mRun->root() + "/Library/Application Support/Orvex/mirl/mirl.db";
}

std::string SilentRun::BackupFile() const {
    return mRun->root() + "/Library/Application Support/Orvex/backup/mirl.db";
}

std::vector<std::string> SilentRun::InstalledIn(const std::string& code) const {
    return hostfixture::InstalledIn(code);
}

void SilentRunBesideAnotherUser::SetUp() {
    SilentRun::SetUp();
    // The skip in the base SetUp returns only from that function; without this check InstallBase
    // would use a null mRun.
    if (IsSkipped()) return;
    if (!testsupport::CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
}

void GiveToNobody(const std::string& path) {
    // The iterator below does not yield path itself, so it is changed first.
    lchown(path.c_str(), 65534, 65534);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        lchown(entry.path().c_str(), 65534, 65534);
}

std::string EndLine(int code) { return "End Orvex Update.  Exit code: " + std::to_string(code); }

std::string ReportOf(const testsupport::RunResult& result) {
    std::vector<std::string> lines = result.ReportLines();
    // The placeholder keeps back() off an empty list and makes a missing report readable in the
    // failure text.
    return lines.empty() ? "<no report>" : lines.back();
}

void ExpectEnd(const testsupport::RunResult& result, int code, const std::string& report) {
    // A process status keeps only the low eight bits: code 9999 arrives as 15, while the closing
    // line shows 9999 in full.
    EXPECT_EQ(result.exitStatus, code % 256) << result.out << result.err;
    ASSERT_FALSE(result.OutLines().empty());
    EXPECT_EQ(result.OutLines().back(), EndLine(code));
    EXPECT_EQ(ReportOf(result), report);
}

}  // namespace e2esilent
