// The install owns the end of the run: every way the window ends it (the page's UIExitDialog, the
// close button's Quit, a page shown anew, the alert window's close) waits for the install under way,
// ends with the run's code, and keeps the patch lock meanwhile, so a silent run started then
// launches no second installer host. The wizard's close request ends the alert window first, also
// when the page opens it again each time it ends; a closed "Are you sure?" question lets the
// install go on.
#include <string>
#include <vector>

#include "CloseRequest.h"
#include "ErrorCodes.h"
#include "LocalWebServer.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WizardEnd : public WizardRun {
protected:
    // The sample's patch with the base product installed, and install-steps.html as the wizard
    // page in one of its cases.
    void UseInstallSteps(const std::string& which) {
        UseSamplePatchFolder();
        InstallBase();
        testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                               TestPage("install-steps.html", {{"@CASE@", which}}));
    }

    // Native alerts as a person sees them: an answers setting that names a folder counts as unset.
    void UseRealDialogs() { mEnv["QUARNIX_ALERT_ANSWERS"] = mRun->root() + "/tmp"; }
};

}  // namespace

TEST_F(WizardEnd, ThePagesExitDuringTheInstallEndsTheRunOnceTheInstallIsOverWithItsCode) {
    UseInstallSteps("exit");
    hostfixture::SetHostExit(mRun->root(), kSession, "*", 1);
    hostfixture::HoldHost(mRun->root(), kSession);
    Start();

    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
    ASSERT_TRUE(WaitForLog("The page ended the wizard"));
    EXPECT_TRUE(StillRunning());
    std::string wizard = WaitForWindow("^install steps test: exit ended$");
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "exit-asked-during-install");
    // The patch lock is still this run's: a silent run started now launches nothing.
    EXPECT_EQ(SilentRunMeanwhile(), ErrorCodes::kAnotherInstanceRunning);
    // The close button changes nothing now: the end is decided.
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));
    EXPECT_TRUE(StillRunning());
    hostfixture::ReleaseHost(mRun->root(), kSession);

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, ErrorCodes::kRollBack) << result.err;
    EXPECT_TRUE(Contains(result.log, "The application ends once the task at work is over")) << result.log;
    EXPECT_TRUE(Contains(result.log, "Ending the application with exit code 28")) << result.log;
    EXPECT_FALSE(Contains(result.log, "The wizard was closed")) << result.log;
    std::vector<hostfixture::HostCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exitStatus, 1);
}

// A framed banner of another origin sends the wizard's top frame away while it installs, and again
// each time the page comes back: the sample follows the install each time, starts nothing twice,
// and the close button's Quit ends the run once the install is over, with its code.
TEST_F(WizardEnd, TheSampleShownAnewDuringTheInstallFollowsItAndTheCloseButtonWaitsForIt) {
    UseSamplePatchFolder();
    InstallBase();
    LocalWebServer server({{"/banner-away.html", TestPage("banner-away.html")}});
    FrameBannerAway(server.Origin());
    hostfixture::SetHostExit(mRun->root(), kSession, "*", 1);
    hostfixture::HoldHost(mRun->root(), kSession);
    AnswerAlerts({"alternate"});  // the close button's question: Quit
    Start();

    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, kWindowTimeoutMs));
    Shot(wizard, "welcome-with-banner");
    ClickPrimary(wizard);  // Install
    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
    ASSERT_FALSE(WaitForWindow("Update.*Installation").empty());

    const char* const anew = "The wizard window shows its page anew";
    const char* const back = "The wizard window goes back to its page";
    const char* const follows = "Called TessalUserInterfaceJSPublisher::UISetCloseBoxEnabled";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string before = Log();
        mDisplay->Click(wizard, 120, 15);  // the banner
        ASSERT_TRUE(WaitUntil([&] { return Count(Log(), anew) + Count(Log(), back) >
                                           Count(before, anew) + Count(before, back); },
                              kWindowTimeoutMs))
            << Log();
        // A page loaded anew has found the install under way and shows its step.
        if (Count(Log(), anew) > Count(before, anew)) {
            ASSERT_TRUE(WaitUntil([&] { return Count(Log(), follows) > Count(before, follows); }, kWindowTimeoutMs))
                << Log();
        }
        ASSERT_FALSE(WaitForWindow("Orvex Suite Fix Update.*Installation").empty());
        EXPECT_FALSE(mDisplay->HasWindow("Update.*Introduction"));
        Shot(wizard, "page-back-during-install-" + std::to_string(round));
    }
    EXPECT_EQ(Count(Log(), "Called TessalUserInterfaceJSPublisher::UIStartInstall"), 1u) << Log();
    EXPECT_EQ(Count(Log(), "Called TessalUserInterfaceJSPublisher::UIStartPayloadInitialize"), 1u) << Log();

    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));
    ASSERT_TRUE(WaitForLog("The wizard was closed during the install"));
    EXPECT_TRUE(StillRunning());
    EXPECT_EQ(SilentRunMeanwhile(), ErrorCodes::kAnotherInstanceRunning);
    hostfixture::ReleaseHost(mRun->root(), kSession);

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, ErrorCodes::kRollBack) << result.err;
    EXPECT_TRUE(Contains(result.log, "Ending the application with exit code 28")) << result.log;
    EXPECT_EQ(Calls().size(), 1u);
}

struct AlertCase {
    const char* when;     // the page opens the alert again and again "before", "during" or "after" the install
    int hostExit;         // the installer host's status
    int exitStatus;       // the run's
};

void PrintTo(const AlertCase& c, std::ostream* out) { *out << c.when; }

class AlertReopened : public WizardEnd, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertReopened, TheWizardsCloseRequestEndsTheAlertThenDoesWhatTheCloseButtonDoes) {
    const AlertCase& c = GetParam();
    const std::string when = c.when;
    UseInstallSteps("alert-" + when);
    hostfixture::SetHostExit(mRun->root(), kSession, "*", c.hostExit);
    if (when == "during") hostfixture::HoldHost(mRun->root(), kSession);
    AnswerAlerts({"alternate"});  // the close button's question during the install: Quit
    Start();

    std::string wizard = WaitForWindow("^install steps test: alert-" + when + " [0-9]+$");
    ASSERT_FALSE(wizard.empty());
    std::string alert = WaitForWindow("^install steps test: the alert$");
    ASSERT_FALSE(alert.empty());
    if (when != "before") {
        ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs));
    }
    Shot(alert, "alert-up-" + when);

    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));
    if (when == "during") {
        ASSERT_TRUE(WaitForLog("The wizard was closed during the install"));
        // The page opens its alert again meanwhile; the run waits for the install.
        ASSERT_FALSE(WaitForWindow("^install steps test: alert-during [1-9][0-9]*$").empty());
        EXPECT_TRUE(StillRunning());
        if (mDisplay->HasWindow("^install steps test: the alert$"))
            Shot(mDisplay->WaitForWindow("^install steps test: the alert$", kWindowTimeoutMs), "alert-again-during");
        EXPECT_EQ(SilentRunMeanwhile(), ErrorCodes::kAnotherInstanceRunning);
        hostfixture::ReleaseHost(mRun->root(), kSession);
    }

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_TRUE(Contains(result.log, "The wizard was closed while its alert window was up")) << result.log;
    EXPECT_TRUE(Contains(result.log, "The alert ends with no exit text: it was closed")) << result.log;
    EXPECT_TRUE(Contains(result.log, "Ending the application with exit code " + std::to_string(c.exitStatus)))
        << result.log;
    EXPECT_EQ(Calls().size(), when == "before" ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Steps, AlertReopened,
                         ::testing::Values(AlertCase{"before", 0, 0}, AlertCase{"during", 1, ErrorCodes::kRollBack},
                                           AlertCase{"after", 1, ErrorCodes::kRollBack}),
                         [](const ::testing::TestParamInfo<AlertCase>& info) { return std::string(info.param.when); });

// The sample's "Quit the update?" is the alert window: the wizard's close request ends it, and
// then the run, as the close button does before an install.
TEST_F(WizardEnd, TheSamplesQuitQuestionGivesWayToTheWizardsCloseRequest) {
    std::string wizard = StartSample();
    ASSERT_FALSE(wizard.empty());
    std::string question = OpenSampleQuitQuestion(wizard);
    ASSERT_FALSE(question.empty());
    Shot(question, "quit-question-before-close");
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "The alert ends with no exit text: it was closed")) << result.log;
    EXPECT_TRUE(Contains(result.log, "The wizard was closed")) << result.log;
    EXPECT_TRUE(Calls().empty());
}

// A close request to the "Are you sure?" question's own window is its default button: the install
// goes on, during it, and before its first launch.
TEST_F(WizardEnd, ClosingTheQuestionDuringTheInstallLetsItGoOn) {
    UseSamplePatchFolder();
    InstallBase();
    UseRealDialogs();
    hostfixture::HoldHost(mRun->root(), kSession);
    Start();
    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    ClickPrimary(wizard);  // Install
    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
    ASSERT_FALSE(WaitForWindow("Update.*Installation").empty());

    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));
    std::string question = WaitForWindow(Exactly(BundleString("ConfirmationTitle")));
    ASSERT_FALSE(question.empty());
    Shot(question, "question-during-install");
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), question));
    ASSERT_TRUE(WaitUntil([&] { return !mDisplay->HasWindow(Exactly(BundleString("ConfirmationTitle"))); },
                          kWindowTimeoutMs));
    Shot(wizard, "question-closed-during-install");
    EXPECT_TRUE(StillRunning());
    hostfixture::ReleaseHost(mRun->root(), kSession);

    // The install went on to its summary; the close button after it ends the run at once.
    ASSERT_FALSE(WaitForWindow("Orvex Suite Fix Update.*Summary").empty());
    Shot(wizard, "summary-after-closed-question");
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(Contains(result.log, "The wizard was closed during the install")) << result.log;
    EXPECT_TRUE(Contains(result.log, "Returning from PayloadsManager::ProcessPayloads with return Value 0"))
        << result.log;
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});
}

TEST_F(WizardEnd, ClosingTheQuestionBeforeTheFirstLaunchLetsTheInstallLaunch) {
    UseInstallSteps("ask");
    UseRealDialogs();
    Start();
    std::string question = WaitForWindow(Exactly(BundleString("ConfirmationTitle")));
    ASSERT_FALSE(question.empty());
    Shot(question, "question-before-launch");
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), question));

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Calls().size(), 1u) << result.log;
    EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});
}

}  // namespace e2ewizard
