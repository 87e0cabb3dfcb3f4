// A run that ends while its installer host works: the host goes on, holding the setup lock as the
// real host does, and that lock is what keeps every run started meanwhile from launching a
// second host into the same session.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ErrorCodes.h"
#include "ExecUtils.h"
#include "NamedLock.h"
#include "SilentRunFixture.h"
#include "TessalConstants.h"
#include "TestSupport.h"

namespace e2esilent {
namespace {

class HostLock : public SilentRun {
protected:
    // Waits until the session's host has recorded a call; false when the run ended first.
    bool WaitForHostCall(pid_t program, const std::string& sessionID) {
        for (;;) {
            if (!Calls(sessionID).empty()) return true;
            siginfo_t info = {};
            if (waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == program)
                return !Calls(sessionID).empty();
            usleep(10000);
        }
    }

    // The process that last acted on a lock's semaphore (its taker while it is held); -1 when
    // the lock has no semaphore.
    int LastTakerOf(const std::string& name) {
        int key = -1;
        if (!NamedLockKeyInFolder(mRun->root() + "/tmp", name, key)) return -1;
        int id = semget(key, 0, 0);
        return id < 0 ? -1 : semctl(id, 0, GETPID);
    }
};

TEST_F(HostLock, ARunKilledDuringALaunchLeavesTheHostAtWorkAndRunsStartedMeanwhileEnd34) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    hostfixture::HoldHost(mRun->root(), "S1");
    testsupport::RunOptions options;
    options.args = {"--mode=silent"};
    pid_t program = mRun->Start(options);
    ASSERT_TRUE(WaitForHostCall(program, "S1")) << testsupport::ReadFile(mRun->stderrPath());
    ASSERT_EQ(kill(program, SIGKILL), 0);
    EXPECT_EQ(mRun->Wait(program, 60).exitStatus, 128 + SIGKILL);

    // The killed run's patch lock went with it; the setup lock is the host's own, taken by the
    // host's process (not handed down from the run that started it).
    const int host = Calls("S1").at(0).pid;
    ASSERT_GT(host, 0);
    EXPECT_FALSE(Calls("S1")[0].busy);
    EXPECT_FALSE(NamedLock::IsLocked(TessalConstants::kPatchLockName));
    EXPECT_TRUE(NamedLock::IsLocked(TessalConstants::kSetupLockName));
    EXPECT_EQ(LastTakerOf(TessalConstants::kSetupLockName), host);

    for (int meanwhile = 0; meanwhile < 2; ++meanwhile) {
        SCOPED_TRACE("run " + std::to_string(meanwhile + 1) + " while the host works");
        testsupport::RunResult result = RunSilent();
        ExpectEnd(result, ErrorCodes::kAnotherInstanceRunning, kTryAgainReport);
        EXPECT_EQ(Calls("S1").size(), 1u);
    }

    // Once the host has ended, the patch it installed is there: the next run ends 29 and
    // launches nothing either.
    hostfixture::ReleaseHost(mRun->root(), "S1");
    ASSERT_TRUE(ExecUtils::WaitWhileProcessExists(host, 0));
    EXPECT_FALSE(NamedLock::IsLocked(TessalConstants::kSetupLockName));
    testsupport::RunResult after = RunSilent();
    EXPECT_EQ(after.exitStatus, ErrorCodes::kAlreadyInstalled) << after.out << after.err;
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
}

}  // namespace
}  // namespace e2esilent
