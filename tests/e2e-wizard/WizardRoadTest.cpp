// The sample wizard driven through the real window: the whole road to the summary, the end after
// a failed install, a cancel before the install, a cancel during the install, a blocking
// application.
#include <unistd.h>

#include <filesystem>

#include "Platform/BundleStrings.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The host call of a silent run of the same patch folder in a root of its own, for comparison.
// The fixture tool lays out that root: this process's settings belong to the wizard's root.
std::vector<std::string> SilentRunArguments() {
    testsupport::BundleRun silent;
    std::filesystem::copy(std::string(QUARNIX_SOURCE_DIR) + "/resources/sample", silent.patchFolder(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::string installDir = silent.root() + "/Applications/Orvex Suite";
    EXPECT_EQ(VirtualDisplay::Tool({QUARNIX_FIXTURE_PATH, "base", silent.root(), QUARNIX_TEST_HOST_PATH, kBaseCode,
                                    "1.0", kSession, kCollection, "1000", installDir}),
              0);
    testsupport::RunOptions options;
    options.args = {"--mode=silent"};
    testsupport::RunResult result = silent.Run(options);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::vector<hostfixture::HostCall> calls = hostfixture::HostCalls(silent.root(), kSession);
    hostfixture::RemoveLocks(silent.root());
    return calls.size() == 1 ? ArgumentsBelowRoot(calls[0], silent.root()) : std::vector<std::string>();
}

}  // namespace

TEST_F(WizardRun, WholeRoadInstallsLikeTheSilentRunAndEnds) {
    UseSamplePatchFolder();
    InstallBase();
    hostfixture::HoldHost(mRun->root(), kSession);
    Start();

    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "welcome");
    ClickPrimary(wizard);  // Install

    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
    ASSERT_FALSE(WaitForWindow("Update.*Installation").empty());
    Shot(wizard, "progress");
    hostfixture::ReleaseHost(mRun->root(), kSession);

    ASSERT_FALSE(WaitForWindow("Update.*Summary").empty());
    Shot(wizard, "results");
    ClickPrimary(wizard);  // Finish

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "Returning from PayloadsManager::ProcessPayloads with return Value 0")) << result.log;
    std::vector<hostfixture::HostCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exitStatus, 0);
    std::vector<std::string> wizardArguments = ArgumentsBelowRoot(calls[0], mRun->root());
    EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});

    EXPECT_EQ(wizardArguments, SilentRunArguments());
}

TEST_F(WizardRun, FinishAfterAFailedInstallEndsWithTheRunsCode) {
    UseSamplePatchFolder();
    InstallBase();
    hostfixture::SetHostExit(mRun->root(), kSession, "*", 1);
    Start();

    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "welcome");
    ClickPrimary(wizard);  // Install: the installer host fails

    ASSERT_FALSE(WaitForWindow("Update.*Summary").empty());
    Shot(wizard, "failed-results");
    ClickPrimary(wizard);  // Finish: the page's UIExitDialog

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 28) << result.err;
    EXPECT_TRUE(Contains(result.log, "Called TessalUserInterfaceJSPublisher::UIExitDialog")) << result.log;
    EXPECT_TRUE(Contains(result.log, "The page ended the wizard")) << result.log;
    EXPECT_TRUE(Contains(result.log, "Ending the application with exit code 28")) << result.log;
    // The rest of a graphical ending stays: no closing line, no closing log lines.
    EXPECT_FALSE(Contains(result.out, "End Orvex Update")) << result.out;
    EXPECT_FALSE(Contains(result.log, "Ending the Patch Session")) << result.log;
    std::vector<hostfixture::HostCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exitStatus, 1);
    EXPECT_TRUE(hostfixture::InstalledIn(kSuiteFix).empty());
}

TEST_F(WizardRun, CancelBeforeTheInstallAsksInTheAlertWindowAndEndsWithNothingInstalled) {
    std::string wizard = StartSample();
    ASSERT_FALSE(wizard.empty());
    std::string question = OpenSampleQuitQuestion(wizard);
    ASSERT_FALSE(question.empty());
    Shot(question, "quit-question");
    mDisplay->Click(question, 66, -34);  // Quit, bottom left; its exit text ends the wizard

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "Called TessalUserInterfaceJSPublisher::UIShowModalAlert")) << result.log;
    EXPECT_FALSE(Contains(result.log, "Called TessalUserInterfaceJSPublisher::UIStartInstall"));
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(hostfixture::InstalledIn(kSuiteFix).empty());
}

TEST_F(WizardRun, CancelDuringTheInstallAnsweredWithTheDefaultButtonLetsTheInstallGoOn) {
    UseSamplePatchFolder();
    InstallBase();
    AnswerAlerts({"default"});
    hostfixture::HoldHost(mRun->root(), kSession);
    Start();

    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    ClickPrimary(wizard);
    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
    ASSERT_FALSE(WaitForWindow("Update.*Installation").empty());

    PressKey(wizard, "Escape");  // Cancel: the program asks whether to stop
    std::string question = Platform::ParseStringsFile(testsupport::ReadFile(
        std::string(QUARNIX_SOURCE_DIR) + "/resources/bundle/Resources/Localizable.strings"))["ConfirmationTitle"];
    ASSERT_FALSE(question.empty());
    ASSERT_TRUE(WaitUntil([&] { return Contains(ErrorOutput(), question); }, kWindowTimeoutMs)) << ErrorOutput();
    hostfixture::ReleaseHost(mRun->root(), kSession);

    ASSERT_FALSE(WaitForWindow("Update.*Summary").empty());
    Shot(wizard, "results-after-cancel");
    ClickPrimary(wizard);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "Called TessalUserInterfaceJSPublisher::UICancelUpdate")) << result.log;
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(hostfixture::InstalledIn(kSuiteFix), std::vector<std::string>{kCollection});
}

TEST_F(WizardRun, BlockingApplicationIsShownByNameAndTheRetryGoesOnOnceItQuit) {
    UseSamplePages();
    InstallBase();
    hostfixture::Patch patch;
    patch.code = kSuiteFix;
    patch.name = "Orvex Suite Fix";
    patch.parentCode = kBaseCode;
    // Running applications are the whole machine's: a name of its own, so that the blocker of a
    // test running at the same time never blocks this run.
    const std::string blockerName = "orvexwiz" + std::to_string(getpid());
    patch.blockingProcesses = {blockerName};
    hostfixture::AddPatch(mRun->patchFolder(), patch);

    hostfixture::RunningApplication blocker(mRun->root(), blockerName);
    ASSERT_TRUE(blocker.running());
    Start();

    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    ClickPrimary(wizard);  // Install: the checks find the blocking application
    bool shown = !WaitForWindow("Update.*Quit " + blockerName + "$").empty();
    if (shown) Shot(wizard, "blocked");
    blocker.Quit();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(Calls().empty());

    ClickPrimary(wizard);  // Try Again
    ASSERT_FALSE(WaitForWindow("Update.*Summary").empty());
    ClickPrimary(wizard);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Calls().size(), 1u);
}

}  // namespace e2ewizard
