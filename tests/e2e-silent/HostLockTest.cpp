// A run that ends while its installer host works: the host goes on, holding the setup lock as the
// real host does, and that lock is what keeps every run started meanwhile from launching a
// second host into the same session; before the host holds it, the run's record of the host does.
// The host runs in a session of its own, so a signal to the run's group ends the run, not the
// install.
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
    // The base product in session S1 and its patch kPatch in the patch folder.
    void UseOnePatch() {
        InstallBase("S1", "C1", 1000);
        AddPatch(kPatch);
    }

    pid_t StartSilentRun() {
        testsupport::RunOptions options;
        options.args = {"--mode=silent"};
        return mRun->Start(options);
    }

    // Ends a run as "kill -9" does, and collects it.
    void KillRun(pid_t program) {
        ASSERT_EQ(kill(program, SIGKILL), 0);
        EXPECT_EQ(mRun->Wait(program, 60).exitStatus, 128 + SIGKILL);
    }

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
    UseOnePatch();
    hostfixture::HoldHost(mRun->root(), "S1");
    pid_t program = StartSilentRun();
    ASSERT_TRUE(WaitForHostCall(program, "S1")) << testsupport::ReadFile(mRun->stderrPath());
    KillRun(program);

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

// The host started, then stopped before it takes its setup lock (as a host slow to start sits),
// and its run killed: no lock is held, yet the run's record of its host keeps later runs at 34
// without a second host; let go, the host installs the patch once.
TEST_F(HostLock, AHostStoppedAtItsStartWhoseRunWasKilledKeepsLaterRunsAt34AndInstallsOnce) {
    UseOnePatch();
    hostfixture::StopHostAtStart(mRun->root(), "S1");
    pid_t program = StartSilentRun();
    hostfixture::StoppedHost stopped(hostfixture::WaitForStoppedHost(mRun->root(), "S1", 120000));
    const int host = stopped.pid();
    ASSERT_GT(host, 0) << testsupport::ReadFile(mRun->stderrPath());
    KillRun(program);
    EXPECT_FALSE(NamedLock::IsLocked(TessalConstants::kSetupLockName));
    EXPECT_FALSE(NamedLock::IsLocked(TessalConstants::kPatchLockName));

    for (int meanwhile = 0; meanwhile < 2; ++meanwhile) {
        SCOPED_TRACE("run " + std::to_string(meanwhile + 1) + " while the host is stopped");
        testsupport::RunResult result = RunSilent();
        ExpectEnd(result, ErrorCodes::kAnotherInstanceRunning, kTryAgainReport);
        EXPECT_NE(result.log.find("The installer host " + std::to_string(host) +
                                  " that an earlier run started is still at work"),
                  std::string::npos);
    }
    EXPECT_TRUE(Calls("S1").empty());
    EXPECT_EQ(hostfixture::StoppedHosts(mRun->root(), "S1"), std::vector<int>{host});

    ASSERT_TRUE(stopped.Continue());
    ASSERT_TRUE(ExecUtils::WaitWhileProcessExists(host, 0));
    std::vector<hostfixture::HostCall> calls = Calls("S1");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pid, host);
    EXPECT_EQ(calls[0].exitStatus, 0);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});

    // The next run finds the host ended, clears its record and finds the patch installed.
    testsupport::RunResult after = RunSilent();
    EXPECT_EQ(after.exitStatus, ErrorCodes::kAlreadyInstalled) << after.out << after.err;
    EXPECT_NE(after.log.find("The installer host " + std::to_string(host) +
                             " that an earlier run started has ended; its record is cleared"),
              std::string::npos);
    EXPECT_EQ(Calls("S1").size(), 1u);
}

struct GroupSignal {
    int number;
    const char* name;
};

void PrintTo(const GroupSignal& s, std::ostream* out) { *out << s.name; }

class HostLockGroupSignal : public HostLock, public ::testing::WithParamInterface<GroupSignal> {};

// What a terminal sends to the whole foreground group (Ctrl-C's SIGINT, a closed terminal's SIGHUP,
// a caller's SIGTERM to the group): the silent run keeps the signal's default action and ends at
// once, its host finishes the install, holding its setup lock meanwhile.
TEST_P(HostLockGroupSignal, EndsTheSilentRunButNotItsHost) {
    const GroupSignal& stop = GetParam();
    UseOnePatch();
    hostfixture::HoldHost(mRun->root(), "S1");
    pid_t program = StartSilentRun();
    ASSERT_TRUE(WaitForHostCall(program, "S1")) << testsupport::ReadFile(mRun->stderrPath());
    ASSERT_EQ(kill(-program, stop.number), 0);
    testsupport::RunResult ended = mRun->Wait(program, 60);
    EXPECT_EQ(ended.exitStatus, 128 + stop.number);
    EXPECT_EQ(ended.out.find("End Orvex Update"), std::string::npos) << ended.out;

    const int host = Calls("S1").at(0).pid;
    ASSERT_TRUE(NamedLock::IsLocked(TessalConstants::kSetupLockName)) << "the host went with its run's group";
    EXPECT_EQ(LastTakerOf(TessalConstants::kSetupLockName), host);
    ExpectEnd(RunSilent(), ErrorCodes::kAnotherInstanceRunning, kTryAgainReport);

    hostfixture::ReleaseHost(mRun->root(), "S1");
    ASSERT_TRUE(ExecUtils::WaitWhileProcessExists(host, 0));
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
}

INSTANTIATE_TEST_SUITE_P(Signals, HostLockGroupSignal,
                         ::testing::Values(GroupSignal{SIGINT, "SIGINT"}, GroupSignal{SIGHUP, "SIGHUP"},
                                           GroupSignal{SIGTERM, "SIGTERM"}),
                         [](const ::testing::TestParamInfo<GroupSignal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2esilent
