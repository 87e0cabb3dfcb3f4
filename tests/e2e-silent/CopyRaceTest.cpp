// Silent runs while the other user who owns the patch folder changes it under the copies, run
// after run: a folder swapped for a link to a folder of root's once the copy is under way, files
// exchanged with folders and FIFOs in a tight loop, a runtime folder exchanged with a link to
// /proc. Every run ends by itself, and what the session and R2 hold is never the other user's,
// never a link and never anything from outside the patch folder. And runs killed at random
// moments of their copies leave nothing unsafe, and the next run installs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AsNobody.h"
#include "SilentRunFixture.h"
#include "TestSupport.h"
#include "TreeCheck.h"

namespace e2esilent {
namespace {

using testsupport::AsNobody;
using testsupport::MakeDirs;
using testsupport::WriteFile;

const char kRootSecret[] = "ROOT SECRET";
const int kRuns = 12;
// The other user's FIFO held a blocking open in about one run of seven: more runs for it.
const int kFifoRuns = 40;

// A run ended by itself, as a run that copied everything (0) or refused what changed (28) ends,
// or one that met the patch folder changing while it read the patches (9999: a failed start).
bool EndedByItself(const testsupport::RunResult& result) {
    return result.exitStatus == 0 || result.exitStatus == 28 || result.exitStatus == 9999 % 256;
}

class CopyRace : public SilentRunBesideAnotherUser {
protected:
    void SetUp() override {
        SilentRunBesideAnotherUser::SetUp();
        if (IsSkipped()) return;
        // The host records nothing, so every run finds the patch still to install and copies.
        hostfixture::MakeHostInstant(mRun->root(), "S1");
        const std::string secret = mRun->root() + "/private";
        MakeDirs(secret);
        WriteFile(secret + "/secret.data", kRootSecret);
        WriteFile(secret + "/kmsg", kRootSecret);
        chmod(secret.c_str(), 0700);
    }
    std::string Ext() const { return Extensions(); }
    std::string Secret() const { return mRun->root() + "/private"; }
    std::string SessionExt() const { return Session("S1") + "/extensions"; }

    // Many files to copy, so that a change lands while the copy is under way.
    void ManyFiles(const std::string& folder, int count) {
        MakeDirs(folder);
        for (int i = 0; i < count; ++i) WriteFile(folder + "/f" + std::to_string(10000 + i) + ".data", "file " + std::to_string(i));
    }

    // Nothing in the session's "extensions" or in R2 is a link, another user's, open to others, or
    // root's secret.
    void ExpectSessionSafe() { ExpectCopiesSafe({SessionExt(), R2()}, kRootSecret); }
};

// Once the copy has made the session's "a", the other user replaces the listed folder z by a
// link to a folder of root's: the copy never reads through it.
TEST_F(CopyRace, AFolderSwappedForALinkOnceTheCopyIsUnderWayIsNeverFollowed) {
    ManyFiles(Ext() + "/a", 400);
    MakeDirs(Ext() + "/z");
    WriteFile(Ext() + "/z/secret.data", "the user's own");
    GiveToNobody(Ext());
    int refused = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        testsupport::RemoveTree(SessionExt() + "/a");
        AsNobody swapper({QUARNIX_TEST_SWAPPER_PATH, "link-when", SessionExt() + "/a", Ext() + "/z", Secret()});
        testsupport::RunResult result = RunSilent();
        EXPECT_TRUE(EndedByItself(result)) << result.exitStatus << result.err;
        if (result.exitStatus == 28) ++refused;
        ExpectSessionSafe();
        // The user's folder back in its place for the next run.
        if (swapper.Wait() == 0) {
            unlink((Ext() + "/z").c_str());
            rename((Ext() + "/z.moved").c_str(), (Ext() + "/z").c_str());
        }
    }
    RecordProperty("runs that refused the swapped folder", refused);
}

// Files exchanged with an open folder holding a script, and with a FIFO, as fast as the other
// user can, for the whole of every run.
TEST_F(CopyRace, FilesExchangedWithFoldersAndFifosNeverHoldARunOrReachTheSession) {
    WriteFile(Ext() + "/race.data", "race");
    MakeDirs(Ext() + "/race.swap/inner");
    WriteFile(Ext() + "/race.swap/inner/run.sh", "#!/bin/sh\n");
    chmod((Ext() + "/race.swap").c_str(), 0777);
    chmod((Ext() + "/race.swap/inner").c_str(), 0777);
    chmod((Ext() + "/race.swap/inner/run.sh").c_str(), 0777);
    WriteFile(Ext() + "/fifo.data", "fifo");
    mkfifo((Ext() + "/fifo.swap").c_str(), 0666);
    GiveToNobody(Ext());
    AsNobody swapper({QUARNIX_TEST_SWAPPER_PATH, "exchange", Ext() + "/race.data", Ext() + "/race.swap",
                      Ext() + "/fifo.data", Ext() + "/fifo.swap"});
    for (int run = 0; run < kFifoRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        testsupport::RunResult result = RunSilent();
        EXPECT_TRUE(EndedByItself(result)) << result.exitStatus << result.err;
        ExpectSessionSafe();
    }
}

// The runtime's folder z exchanged with a link to /proc (where /proc/kmsg is a read that never
// ends) and one to a folder of root's, for the whole of every run.
TEST_F(CopyRace, ARuntimeFolderExchangedWithLinksToProcAndRootsFolderNeverHoldsARun) {
    for (const char* folder : {"runtime/z", "runtime/y"}) {
        MakeDirs(Ext() + "/" + folder);
        WriteFile(Ext() + "/" + folder + "/file", "the user's own");
    }
    symlink("/proc", (Ext() + "/runtime/zl").c_str());
    symlink(Secret().c_str(), (Ext() + "/runtime/yl").c_str());
    GiveToNobody(Ext());
    AsNobody swapper({QUARNIX_TEST_SWAPPER_PATH, "exchange", Ext() + "/runtime/z", Ext() + "/runtime/zl",
                      Ext() + "/runtime/y", Ext() + "/runtime/yl"});
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        testsupport::RunResult result = RunSilent();
        // The runtime always holds a link at one of the names when it is listed: never complete.
        EXPECT_EQ(result.exitStatus, 28) << result.err;
        ExpectSessionSafe();
        for (const auto& entry : testsupport::ReadTree(R2())) EXPECT_EQ(entry.first.find("kmsg"), std::string::npos);
    }
}

// Runs killed at random moments once their copies have begun: each leaves the session's copies
// root's and closed, every file at its own name a whole copy of the patch's, and the next run
// that is not killed installs.
TEST_F(CopyRace, RunsKilledDuringTheirCopiesLeaveNothingUnsafeAndTheNextRunInstalls) {
    ManyFiles(Ext() + "/a", 400);
    ManyFiles(Ext() + "/runtime/b", 100);
    GiveToNobody(Ext());
    const auto patch = testsupport::ReadTree(Ext());
    testsupport::RunOptions options;
    options.args = {"--mode=silent"};

    // How long a run takes from the beginning of its copies: the span the kills are spread over.
    auto started = [this](size_t copiesBefore) {
        for (;;) {
            std::string log;
            try {
                log = testsupport::ReadFile(mRun->logPath());
            } catch (const std::exception&) {
            }
            size_t copies = 0;
            for (size_t at = log.find("Called BlindCopyProxyFile"); at != std::string::npos;
                 at = log.find("Called BlindCopyProxyFile", at + 1))
                ++copies;
            if (copies > copiesBefore) return copies;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    size_t copies = 0;
    pid_t whole = mRun->Start(options);
    copies = started(copies);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(mRun->Wait(whole, 120).exitStatus, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);

    std::mt19937 random(20261218);
    std::uniform_int_distribution<long long> moment(0, span.count());
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        testsupport::RemoveTree(SessionExt());
        testsupport::RemoveTree(R2());
        pid_t child = mRun->Start(options);
        copies = started(copies);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(-child, SIGKILL);
        mRun->Wait(child, 120);
        ExpectSessionSafe();
        for (const std::string& folder : {SessionExt(), R2()}) {
            const std::string below = folder == R2() ? "runtime/" : "";
            for (const auto& entry : testsupport::ReadTree(folder)) {
                if (entry.second.kind != testsupport::TreeEntry::kFile || entry.first.find(".copy-") != std::string::npos)
                    continue;
                auto source = patch.find(below + entry.first);
                ASSERT_NE(source, patch.end()) << entry.first;
                EXPECT_EQ(entry.second.text, source->second.text) << entry.first;
            }
        }
    }
    ExpectEnd(RunSilent(), 0, "{\"result\":0,\"message\":null}");
    const auto session = testsupport::ReadTree(SessionExt());
    for (int i = 0; i < 400; ++i) EXPECT_EQ(session.count("a/f" + std::to_string(10000 + i) + ".data"), 1u);
    EXPECT_EQ(testsupport::ReadTree(R2()).count("b/f10099.data"), 1u);
}

}  // namespace
}  // namespace e2esilent
