// How the windows behave as a person sees them: the size a page asks for, shrinking and growing
// alike, centred on the screen and so the alert over the wizard; the close button before, during
// and after the install; the end of a page's web process; a preparation that fails.
#include <signal.h>

#include "CloseRequest.h"
#include "ProcessTree.h"
#include "TestSupport.h"
#include "WizardRun.h"
#include "mirl.h"

namespace e2ewizard {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Centred(const VirtualDisplay::Geometry& g) {
    return g.x == (VirtualDisplay::kScreenWidth - g.width) / 2 && g.y == (VirtualDisplay::kScreenHeight - g.height) / 2;
}

std::string Describe(const VirtualDisplay::Geometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " at " + std::to_string(g.x) + "," +
           std::to_string(g.y);
}

class WindowBehaviour : public WizardRun {
protected:
    // The window's geometry once it is width by height and centred (the change reaches the
    // display after the page's call); the last geometry seen when it does not come.
    VirtualDisplay::Geometry SettledGeometry(const std::string& window, int width, int height) {
        VirtualDisplay::Geometry seen;
        WaitUntil(
            [&] {
                seen = mDisplay->WindowGeometry(window);
                return seen.width == width && seen.height == height && Centred(seen);
            },
            kWindowTimeoutMs / 4);
        return seen;
    }

    // The sample wizard installing, with the installer host held at its start.
    std::string InstallHeld() {
        UseSamplePatchFolder();
        InstallBase();
        hostfixture::HoldHost(mRun->root(), kSession);
        Start();
        std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
        if (wizard.empty()) return wizard;
        ClickPrimary(wizard);  // Install
        EXPECT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
        EXPECT_FALSE(WaitForWindow("Update.*Installation").empty());
        return wizard;
    }
};

}  // namespace

TEST_F(WindowBehaviour, ResizeGivesTheExactSizeCentredWhenShrinkingAndGrowingBothWindows) {
    UseTestPage("resize.html");
    Start();

    // The wizard starts at 800x600 and the alert at 480x320: each first asks for less, then more.
    struct Step {
        const char* state;
        int width;
        int height;
    };
    const Step steps[] = {
        {"wizard small", 600, 400},
        {"wizard large", 1000, 700},
        {"alert small", 300, 150},
        {"alert large", 700, 500},
    };
    std::string wizard;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        std::string window = WaitForWindow(std::string("^resize test: ") + step.state + "$");
        ASSERT_FALSE(window.empty());
        if (wizard.empty()) wizard = window;
        VirtualDisplay::Geometry geometry = SettledGeometry(window, step.width, step.height);
        EXPECT_EQ(geometry.width, step.width) << Describe(geometry);
        EXPECT_EQ(geometry.height, step.height) << Describe(geometry);
        EXPECT_TRUE(Centred(geometry)) << Describe(geometry);
        if (window != wizard) {
            // The alert sits over the middle of the wizard, which stays as it was.
            VirtualDisplay::Geometry under = mDisplay->WindowGeometry(wizard);
            EXPECT_EQ(under.width, 1000);
            EXPECT_EQ(geometry.x + geometry.width / 2, under.x + under.width / 2) << Describe(under);
            EXPECT_EQ(geometry.y + geometry.height / 2, under.y + under.height / 2) << Describe(under);
        }
        Shot(window, std::string(step.state).replace(std::string(step.state).find(' '), 1, "-"));
        ClickMiddle(window);
    }
    ASSERT_FALSE(WaitForWindow("^resize test: alert closed$").empty());
    ClickMiddle(wizard);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
}

TEST_F(WindowBehaviour, SampleQuitQuestionIsTheSizeItAsksForOverTheWizard) {
    std::string wizard = StartSample();
    ASSERT_FALSE(wizard.empty());
    VirtualDisplay::Geometry page = SettledGeometry(wizard, 760, 520);
    EXPECT_EQ(Describe(page), "760x520 at 260,140");
    std::string question = OpenSampleQuitQuestion(wizard);
    ASSERT_FALSE(question.empty());
    VirtualDisplay::Geometry alert = SettledGeometry(question, 440, 190);
    EXPECT_EQ(Describe(alert), "440x190 at 420,305");
    Shot(question, "quit-question");
    // The wizard's Install, beside the question: its page takes no input while the question is up.
    ClickPrimary(wizard);
    mDisplay->Click(question, -90, -34);  // Continue Update, bottom right: the wizard stays
    ASSERT_TRUE(WaitUntil([&] { return !mDisplay->HasWindow("Quit the update"); }, kWindowTimeoutMs));
    EXPECT_EQ(Describe(mDisplay->WindowGeometry(wizard)), "760x520 at 260,140");
    Shot(wizard, "after-question");

    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(Contains(result.log, "GetConflictingProcessList")) << result.log;
}

}  // namespace e2ewizard

namespace e2ewizard {

TEST_F(WindowBehaviour, CloseOnTheWelcomePageEndsTheRunWithNothingInstalled) {
    std::string wizard = StartSample();
    ASSERT_FALSE(wizard.empty());
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(Contains(result.err, BundleString("WaitAndQuitMessage"))) << result.err;
    EXPECT_TRUE(Contains(result.log, "The wizard was closed")) << result.log;
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(hostfixture::InstalledIn(kSuiteFix).empty());
}

TEST_F(WindowBehaviour, CloseDuringTheInstallAsksAndQuitEndsOnceTheInstallIsOver) {
    AnswerAlerts({"alternate"});  // Quit
    std::string wizard = InstallHeld();
    ASSERT_FALSE(wizard.empty());
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));
    ASSERT_TRUE(WaitUntil([&] { return Contains(ErrorOutput(), BundleString("WaitAndQuitMessage")); },
                          kWindowTimeoutMs))
        << ErrorOutput();
    // The launch under way goes on: the program waits for it.
    EXPECT_TRUE(StillRunning());
    Shot(wizard, "closing-during-install");
    hostfixture::ReleaseHost(mRun->root(), kSession);

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "The wizard was closed during the install")) << result.log;
    EXPECT_TRUE(Contains(result.log, "Ending the application with exit code 0")) << result.log;
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});
}

TEST_F(WindowBehaviour, AWizardWebProcessKilledDuringTheInstallEndsTheRunWhenTheInstallIsOver) {
    std::string wizard = InstallHeld();
    ASSERT_FALSE(wizard.empty());
    std::vector<pid_t> pages = WebProcesses(mProgram);
    ASSERT_FALSE(pages.empty());
    ASSERT_EQ(kill(pages.front(), SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return Contains(testsupport::ReadFile(mRun->logPath()), "web process"); },
                          kWindowTimeoutMs));
    Shot(wizard, "page-gone");
    EXPECT_TRUE(StillRunning());
    hostfixture::ReleaseHost(mRun->root(), kSession);

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "The wizard page's web process crashed")) << result.log;
    EXPECT_TRUE(Contains(result.log, "Ending the application with exit code 0")) << result.log;
    EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});
}

TEST_F(WindowBehaviour, APreparationThatFailsShowsTheSampleWizardsFailurePage) {
    UseSamplePatchFolder();
    InstallBase();
    // The base product's recorded media name makes the proxy-file path one character too long:
    // reading the installed product's proxy throws during the preparation.
    mirliSession* session = nullptr;
    ASSERT_EQ(0, mirlOpenSession(&session));
    std::string media = mRun->root() + "/media/" + std::string(250, 'm') + ".dmg";
    EXPECT_EQ(0, mirlSetPayloadData(session, kBaseCode, 5, "mediaPath", media.c_str()));
    EXPECT_EQ(0, mirlSessionCommit(session));
    mirlCloseSession(session);
    Start();

    std::string wizard = WaitForWindow("Orvex Update.*The update cannot continue");
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "failure-page");
    ClickPrimary(wizard);  // Quit
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "Caught an exception in ThreadController::performInitialization")) << result.log;
    EXPECT_TRUE(Contains(result.log, "Called TessalUserInterfaceJSPublisher::UIExitDialog")) << result.log;
    EXPECT_FALSE(Contains(result.log, "Called TessalUserInterfaceJSPublisher::UIStartInstall")) << result.log;
    EXPECT_TRUE(Calls().empty());
}

}  // namespace e2ewizard
