// The installer host outlives what ends the program in front of the user: a signal to the whole
// group (a terminal's Ctrl-C or hang-up) during an install reaches the wizard, which waits for the
// install, and never the host, which runs in a session of its own; a wizard killed while its host
// is not yet under way leaves the host recorded, so later runs end 34 until it has ended. The same
// through the relaunch of a normal user's run, whose first process waits for the relaunched one
// whatever it receives.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "ExecUtils.h"
#include "NamedLock.h"
#include "TessalConstants.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostOutlives : public WizardRun {
protected:
    // The sample with its base product; the installer host succeeds and waits until released.
    void UseHeldSampleInstall() {
        UseSamplePatchFolder();
        InstallBase();
        hostfixture::HoldHost(mRun->root(), kSession);
    }

    // A normal user's run, relaunched as root: the authorization agent is a set-user-id copy of the
    // tests' agent owned by root, which only user 65534's group may run and which becomes the
    // program as root, as sudo does.
    void StartAsANormalUserRelaunchedAsRoot() {
        const std::string folder = mRun->root() + "/agent";
        const std::string agent = folder + "/agent";
        testsupport::MakeDirs(folder);
        std::filesystem::copy_file(EXEC_TEST_AGENT_PATH, agent);
        ASSERT_EQ(chown(agent.c_str(), 0, 65534), 0);
        ASSERT_EQ(chmod(agent.c_str(), 04750), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        mEnv["QUARNIX_AUTH_AGENT"] = agent;
        mAsNobody = true;
        Start();
    }

    // The end of an install the signal did not cut: the host, holding its setup lock meanwhile,
    // finishes once released, the patch is installed once and the run ends with 0.
    void ExpectTheInstallFinishedAndTheEndWithZero() {
        ASSERT_TRUE(NamedLock::IsLocked(TessalConstants::kSetupLockName)) << "the host went with the group";
        EXPECT_EQ(SilentRunMeanwhile(), ErrorCodes::kAnotherInstanceRunning);
        hostfixture::ReleaseHost(mRun->root(), kSession);
        ASSERT_TRUE(ExecUtils::WaitWhileProcessExists(Calls().at(0).pid, 0));
        testsupport::RunResult result = WaitForEnd();
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(Contains(result.log, "Ending the application with exit code 0")) << result.log;
        std::vector<hostfixture::HostCall> calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].exitStatus, 0);
        EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});
    }
};

// Runs started by user 65534 and relaunched as root.
class RelaunchedHostOutlives : public HostOutlives {
protected:
    void SetUp() override {
        HostOutlives::SetUp();
        if (!testsupport::CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    }

    // The held sample install, started by user 65534: the relaunched wizard once its host runs.
    std::string HeldInstallUnderWay() {
        UseHeldSampleInstall();
        StartAsANormalUserRelaunchedAsRoot();
        return InstallUntilTheHostRuns();
    }
};

class HostOutlivesGroupSignal : public HostOutlives, public ::testing::WithParamInterface<StopSignal> {};

TEST_P(HostOutlivesGroupSignal, DuringTheInstallTheHostFinishesAndTheWizardEndsWithItsCode) {
    const StopSignal& stop = GetParam();
    UseHeldSampleInstall();
    Start();
    std::string wizard = InstallUntilTheHostRuns();
    ASSERT_FALSE(wizard.empty());

    ASSERT_EQ(kill(-mProgram, stop.number), 0);  // the whole group, as a terminal sends it
    ASSERT_TRUE(WaitForLog(std::string("The wizard received ") + stop.name +
                           "; the application ends once the task at work is over"));
    Shot(wizard, "installing-after-the-group-signal");
    ExpectTheInstallFinishedAndTheEndWithZero();
}

INSTANTIATE_TEST_SUITE_P(Signals, HostOutlivesGroupSignal, ::testing::ValuesIn(kStopSignals), StopSignalCaseName);

// The host stopped as it starts, before it takes its setup lock, and the wizard that started it
// killed: no lock is held, yet a silent run ends 34 and launches nothing; let go, the host installs
// the patch once.
TEST_F(HostOutlives, AHostStoppedAtItsStartWhoseWizardWasKilledKeepsLaterRunsAt34AndInstallsOnce) {
    UseSamplePatchFolder();
    InstallBase();
    hostfixture::StopHostAtStart(mRun->root(), kSession);
    Start();
    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    ClickPrimary(wizard);
    hostfixture::StoppedHost stopped(hostfixture::WaitForStoppedHost(mRun->root(), kSession, kWindowTimeoutMs));
    const int host = stopped.pid();
    ASSERT_GT(host, 0) << ErrorOutput();
    Shot(wizard, "host-stopped-at-its-start");

    ASSERT_EQ(kill(-mProgram, SIGKILL), 0);  // the wizard with its web processes
    EXPECT_EQ(WaitForEnd().exitStatus, 128 + SIGKILL);
    EXPECT_FALSE(NamedLock::IsLocked(TessalConstants::kSetupLockName));
    EXPECT_FALSE(NamedLock::IsLocked(TessalConstants::kPatchLockName));
    std::string out;
    EXPECT_EQ(VirtualDisplay::Tool({mRun->executable(), "--mode=silent"}, &out), ErrorCodes::kAnotherInstanceRunning)
        << out;
    EXPECT_TRUE(Contains(Log(), "The installer host " + std::to_string(host) +
                                    " that an earlier run started is still at work"));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(hostfixture::StoppedHosts(mRun->root(), kSession), std::vector<int>{host});

    ASSERT_TRUE(stopped.Continue());
    ASSERT_TRUE(ExecUtils::WaitWhileProcessExists(host, 0));
    std::vector<hostfixture::HostCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pid, host);
    EXPECT_EQ(calls[0].exitStatus, 0);
    EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});
}

// Through the relaunch: the group holds the first process and the relaunched wizard; both wait for
// the install, and the first process ends with the wizard's 0.
TEST_F(RelaunchedHostOutlives, AGroupSignalLeavesTheHostToFinishAndBothProcessesEndWithZero) {
    std::string wizard = HeldInstallUnderWay();
    ASSERT_FALSE(wizard.empty());

    ASSERT_EQ(kill(-mProgram, SIGINT), 0);
    ASSERT_TRUE(WaitForLog("The wizard received SIGINT; the application ends once the task at work is over"));
    Shot(wizard, "relaunched-installing-after-the-group-signal");
    ExpectTheInstallFinishedAndTheEndWithZero();
    // The first process, the user's, may not write root's log: it says so on standard error.
    EXPECT_TRUE(Contains(ErrorOutput(), "Quarnix: The relaunching process received SIGINT"))
        << ErrorOutput();
}

// SIGTERM to the first process alone: it cannot signal the root wizard (no launcher of root's
// relays it here, as sudo would), so it waits; the wizard installs and shows its summary, and the
// first process ends with the wizard's status once Finish ends it.
TEST_F(RelaunchedHostOutlives, SIGTERMToTheFirstProcessLeavesItWaitingForTheRelaunchedWizardsStatus) {
    std::string wizard = HeldInstallUnderWay();
    ASSERT_FALSE(wizard.empty());

    ASSERT_EQ(kill(mProgram, SIGTERM), 0);
    hostfixture::ReleaseHost(mRun->root(), kSession);
    std::string summary = WaitForWindow("Update.*Summary");
    ASSERT_FALSE(summary.empty());
    Shot(summary, "relaunched-summary-after-sigterm-to-the-first-process");
    EXPECT_TRUE(StillRunning());
    ClickPrimary(summary);  // Finish
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "Quarnix: The relaunching process received SIGTERM and could not pass it on to "
                                     "the relaunched program (Operation not permitted); it ends with that program's "
                                     "status"))
        << result.err;
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});
}

}  // namespace
}  // namespace e2ewizard
