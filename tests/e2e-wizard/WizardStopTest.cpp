// What stops a wizard from outside the page, and the page's own ways to quit during an install:
// SIGTERM, SIGINT and SIGHUP end it as a close request does (an install under way finishes, the
// patch lock is kept meanwhile, the run ends with its code), and so does the loss of its X
// display; the sample's Cancel answered Quit ends it once the install is over; a wizard page gone
// when the page is shown anew gives the missing-page alert and the end. The silent mode keeps
// the signals' default action.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "LocalWebServer.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WizardStop : public WizardRun {
protected:
    // The sample with its base product; the installer host fails (the run's code is 28, no quick
    // 0 by chance) and waits until released.
    void UseHeldSampleInstall() {
        UseSamplePatchFolder();
        InstallBase();
        hostfixture::SetHostExit(mRun->root(), kSession, "*", 1);
        hostfixture::HoldHost(mRun->root(), kSession);
    }

    // The end of a held install that something asked to end: the program waits for the install
    // (keeping the patch lock), then ends with the failed launch's code, having launched once.
    void ExpectTheEndOnceTheInstallIsOver() {
        EXPECT_TRUE(StillRunning());
        EXPECT_EQ(SilentRunMeanwhile(), ErrorCodes::kAnotherInstanceRunning);
        hostfixture::ReleaseHost(mRun->root(), kSession);
        testsupport::RunResult result = WaitForEnd();
        EXPECT_EQ(result.exitStatus, ErrorCodes::kRollBack) << result.err;
        EXPECT_TRUE(Contains(result.log, "Ending the application with exit code 28")) << result.log;
        std::vector<hostfixture::HostCall> calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].exitStatus, 1);
    }
};

class WizardStopSignal : public WizardStop, public ::testing::WithParamInterface<StopSignal> {};

TEST_P(WizardStopSignal, DuringTheInstallEndsOnceItIsOverWithItsCode) {
    const StopSignal& stop = GetParam();
    UseHeldSampleInstall();
    Start();
    std::string wizard = InstallUntilTheHostRuns();
    ASSERT_FALSE(wizard.empty());

    ASSERT_EQ(kill(mProgram, stop.number), 0);
    ASSERT_TRUE(WaitForLog(std::string("The wizard received ") + stop.name +
                           "; the application ends once the task at work is over"));
    Shot(wizard, "installing-after-signal");
    ExpectTheEndOnceTheInstallIsOver();
}

// Before the install a signal ends the wizard as its close button does, also while the sample's
// "Quit the update?" alert window is up.
TEST_P(WizardStopSignal, BeforeTheInstallEndsAsACloseRequestDoes) {
    const StopSignal& stop = GetParam();
    std::string wizard = StartSample();
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "welcome");
    ASSERT_EQ(kill(mProgram, stop.number), 0);
    ExpectTheEndWithNothingLaunched(std::string("The wizard received ") + stop.name);
}

TEST_P(WizardStopSignal, WhileTheSamplesQuitQuestionIsUpEndsAsACloseRequestDoes) {
    const StopSignal& stop = GetParam();
    std::string wizard = StartSample();
    ASSERT_FALSE(wizard.empty());
    std::string question = OpenSampleQuitQuestion(wizard);
    ASSERT_FALSE(question.empty());
    Shot(question, "quit-question");
    ASSERT_EQ(kill(mProgram, stop.number), 0);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, std::string("The wizard received ") + stop.name)) << result.log;
    EXPECT_TRUE(Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, WizardStopSignal, ::testing::ValuesIn(kStopSignals), StopSignalCaseName);

// The X server goes away during the install: the toolkit can go on with nothing, but the program
// still waits for the install before it ends, with its code.
TEST_F(WizardStop, TheDisplayLostDuringTheInstallEndsOnceItIsOverWithItsCode) {
    UseHeldSampleInstall();
    Start();
    std::string wizard = InstallUntilTheHostRuns();
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "installing-before-the-display-goes");

    mDisplay->Kill();
    ASSERT_TRUE(WaitForLog("The wizard lost its display; the application ends once the task at work is over"));
    ExpectTheEndOnceTheInstallIsOver();
}

TEST_F(WizardStop, TheDisplayLostBeforeTheInstallEndsAsAClosedWizard) {
    std::string wizard = StartSample();
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "welcome-before-the-display-goes");
    mDisplay->Kill();
    ExpectTheEndWithNothingLaunched("The wizard lost its display");
}

// The sample's Cancel during the install, answered Quit: the page goes on showing the install, and
// the application ends once it is over, with no Finish.
TEST_F(WizardStop, TheSamplesCancelAnsweredQuitDuringTheInstallEndsOnceItIsOver) {
    UseHeldSampleInstall();
    AnswerAlerts({"alternate"});  // the program's question: Quit
    Start();
    std::string wizard = InstallUntilTheHostRuns();
    ASSERT_FALSE(wizard.empty());

    PressKey(wizard, "Escape");  // Cancel
    ASSERT_TRUE(WaitForLog("The wizard's cancel was answered Quit; ending once the task at work is over"));
    Shot(wizard, "installing-after-quit");
    ExpectTheEndOnceTheInstallIsOver();
    EXPECT_TRUE(Contains(Log(), "Called TessalUserInterfaceJSPublisher::UICancelUpdate"));
}

// A page's cancel answered Quit after the preparation, with the page starting its install right
// after: the application ends and nothing is launched.
TEST_F(WizardStop, APagesCancelAnsweredQuitBeforeTheInstallEndsWithNothingLaunched) {
    UseSamplePatchFolder();
    InstallBase();
    testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                           TestPage("install-steps.html", {{"@CASE@", "ask"}}));
    AnswerAlerts({"alternate"});
    Start();
    ExpectTheEndWithNothingLaunched("The wizard's cancel was answered Quit");
}

// A framed banner of another origin sends the wizard away during the install, after main.html was
// removed: the window cannot show its page anew, says so, and the run ends once the install is
// over.
TEST_F(WizardStop, AWizardPageGoneWhenShownAnewDuringTheInstallIsTheMissingPageAndTheEnd) {
    UseHeldSampleInstall();
    LocalWebServer server({{"/banner-away.html", TestPage("banner-away.html")}});
    const std::string mainPage = mRun->patchFolder() + "/resources/main.html";
    FrameBannerAway(server.Origin());
    Start();
    std::string wizard = InstallUntilTheHostRuns();
    ASSERT_FALSE(wizard.empty());
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, kWindowTimeoutMs));

    std::filesystem::remove(mainPage);
    mDisplay->Click(wizard, 120, 15);  // the banner
    ASSERT_TRUE(WaitForLog("The wizard page " + mainPage + " is missing; the application ends"));
    EXPECT_TRUE(Contains(Log(), "The wizard window shows its page anew")) << Log();
    EXPECT_TRUE(Contains(ErrorOutput(), "Startup error: Required resources are missing.")) << ErrorOutput();
    Shot(wizard, "page-gone");
    ExpectTheEndOnceTheInstallIsOver();
}

// The silent mode leaves the signals their default action: a caller that stops a run stops it,
// at once, also during a launch.
TEST_F(WizardStop, SIGTERMEndsASilentRunAtOnceDuringItsLaunch) {
    UseHeldSampleInstall();
    testsupport::RunOptions options;
    options.args = {"--mode=silent"};
    mProgram = mRun->Start(options);
    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
    ASSERT_EQ(kill(mProgram, SIGTERM), 0);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << result.err;
    EXPECT_FALSE(Contains(result.out, "End Orvex Update")) << result.out;
}

}  // namespace
}  // namespace e2ewizard
