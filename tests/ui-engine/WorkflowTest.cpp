// The workflow as a page drives it, headless: the preparation and the install run on worker
// threads started through the window controller, the page polls, and each task's end message
// arrives on the main loop (a loop the test drains, standing for the window toolkit's).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "HostFixture.h"
#include "NativeThreadController.h"
#include "PayloadsManager.h"
#include "Platform/FakeMainLoop.h"
#include "PublisherCalls.h"
#include "ThreadOperation.h"
#include "UIDriverFullGUI.h"
#include "UIEngineFixture.h"
#include "mirl.h"

namespace uiengine {
namespace {

const char* const kDone = "{\"_error\":\"DONE\"}";
const char* const kE9999 = "{\"_error\":\"9999\"}";

class WorkflowTest : public UIEngineTest {
protected:
    void SetUp() override {
        // The install launches the installer host, which needs root.
        if (geteuid() != 0) GTEST_SKIP() << "launching the installer host needs root";
        UIEngineTest::SetUp();
        AddStandardPatches();
        NativeThreadController::SetMainLoop(&mLoop);
        Publisher();
        UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine = mEngine.get();
        // The wizard's part: start the tasks when the page asks for them.
        mOperation.reset(new ThreadPayloadOperation);
        mWindow.mOnInitializePM = [this] { mOperation->InitializePM(); };
        mWindow.mOnUpdate = [this] { mOperation->Execute(); };
    }
    void TearDown() override {
        if (mOperation) {
            WaitForTaskEnd();
            mLoop.RunPending();
            mOperation.reset();  // releases the controller
        }
        NativeThreadController::SetMainLoop(nullptr);
        UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine = nullptr;
        UIEngineTest::TearDown();
    }

    ThreadController& Controller() { return *NativeThreadController::GetInstance()->GetThreadController(); }

    void WaitForTaskEnd() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Controller().IsTaskRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(Controller().IsTaskRunning());
    }

    // Polls like the page until the answer is expected; returns every distinct answer seen, in order.
    std::vector<std::string> PollUntil(const std::string& method, const std::function<bool(const std::string&)>& done) {
        std::vector<std::string> seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::string answer = Call(method);
            if (seen.empty() || seen.back() != answer) seen.push_back(answer);
            if (done(answer) || std::chrono::steady_clock::now() > deadline) return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Replaces the session's installer host by one that waits for a file before running the real one.
    std::string HoldHost() {
        std::string host = hostfixture::SessionFolder(Root(), kSessionID) + "/Setup.app/Contents/MacOS/Setup";
        std::string release = mDir / "release-host";
        EXPECT_EQ(0, rename(host.c_str(), (host + ".real").c_str()));
        // The real host finds its session from the name it was started by: it keeps that name.
        testsupport::WriteFile(host, "#!/bin/bash\nwhile [ ! -e '" + release +
                                         "' ]; do sleep 0.02; done\nexec -a \"$0\" \"$0.real\" \"$@\"\n");
        chmod(host.c_str(), 0755);
        return release;
    }

    static int Percentage(const std::string& progress) {
        std::string::size_type at = progress.find("\"percentage\":\"");
        return at == std::string::npos ? -1 : std::atoi(progress.c_str() + at + 14);
    }

    Platform::FakeMainLoop mLoop;
    std::unique_ptr<ThreadPayloadOperation> mOperation;
};

TEST_F(WorkflowTest, PreparationThenInstallAsAPageDrivesThem) {
    EXPECT_EQ(kE9999, Call("UIGetPayloadProgress"));
    EXPECT_EQ("", Call("UIStartPayloadInitialize"));
    EXPECT_EQ(std::vector<std::string>{"onInitializePM"}, mWindow.messages);
    std::vector<std::string> preparing = PollUntil("UIGetPayloadProgress", [](const std::string& a) { return a == kDone; });
    EXPECT_EQ(kDone, preparing.back());
    for (const std::string& answer : preparing) EXPECT_TRUE(answer == kE9999 || answer == kDone) << answer;

    // The end message waits for the main loop; until it runs the task is still the controller's.
    WaitForTaskEnd();
    EXPECT_TRUE(Controller().HasTask());
    EXPECT_TRUE(mLoop.RunNext(std::chrono::seconds(10)));
    EXPECT_FALSE(Controller().HasTask());

    EXPECT_EQ("{\"" + std::string(kFixCode) + "\":\"Suite Fix 1.0.1\"}", Call("UIGetUpdatesStatusMap"));
    EXPECT_EQ(kE9999, Call("CheckForDiskSpace"));
    EXPECT_EQ(kE9999, Call("UIGetSuccessPayloadsMap"));

    std::string release = HoldHost();
    EXPECT_EQ("", Call("UIStartInstall", {"1"}));
    // While the host runs, the progress stays below its end and nothing else may start.
    std::vector<std::string> running =
        PollUntil("UIGetProgress", [](const std::string& a) { return a.find("Suite Fix") != std::string::npos; });
    EXPECT_LT(Percentage(running.back()), 100);
    EXPECT_EQ("", Call("UIStartPayloadInitialize"));
    EXPECT_EQ("", Call("UIStartInstall", {"1"}));
    EXPECT_TRUE(Logged("ThreadController: performInitialization not started, a task is still running"));
    EXPECT_TRUE(Logged("ThreadController: performUpdate not started, a task is still running"));
    testsupport::WriteFile(release, "");

    std::vector<std::string> progress = PollUntil("UIGetProgress", [](const std::string& a) { return Percentage(a) == 100; });
    // Each launch of the host steps the percentage from the start again; the end is 100.
    for (const std::string& answer : progress) {
        EXPECT_GE(Percentage(answer), 0) << answer;
        EXPECT_LE(Percentage(answer), 100) << answer;
    }
    EXPECT_EQ(100, Percentage(progress.back()));
    EXPECT_NE(std::string::npos, progress.back().find("\"_error\":\"\",")) << progress.back();

    WaitForTaskEnd();
    EXPECT_EQ("{\"" + std::string(kFixCode) + "\":\"Suite Fix 1.0.1\",\"" + kHiddenCode + "\":\"Hidden Fix 1.0.1\"}",
              Call("UIGetSuccessPayloadsMap"));
    EXPECT_EQ(kE9999, Call("UIGetFailedPayloadsMap"));
    EXPECT_EQ(2u, hostfixture::HostCalls(Root(), kSessionID).size());
    EXPECT_EQ(0, PayloadsManager::GetErrorCode());

    // Both end messages ran on this thread, when the loop was drained: the second start of each
    // kind was refused, not queued.
    EXPECT_TRUE(Controller().HasTask());
    EXPECT_EQ(1, mLoop.RunPending());
    EXPECT_FALSE(Controller().HasTask());
}

// What a window waits for before it ends the application: the install under way, through its end
// message on the main loop; with no task at work nothing waits.
TEST_F(WorkflowTest, WhatWaitsForTheTaskRunsAfterItsEndMessage) {
    int ran = 0;
    Controller().WhenIdle([&] { ++ran; });
    EXPECT_EQ(1, ran);

    std::string release = HoldHost();
    Call("UIStartInstall", {"1"});
    EXPECT_EQ(ThreadOperation::Task::kInstallation, mOperation->RunningTask());
    mOperation->WhenIdle([&] { ++ran; });
    testsupport::WriteFile(release, "");
    WaitForTaskEnd();
    EXPECT_EQ(ThreadOperation::Task::kNone, mOperation->RunningTask());
    EXPECT_EQ(1, ran);  // the end message has not run yet
    EXPECT_TRUE(mLoop.RunNext(std::chrono::seconds(10)));
    EXPECT_EQ(2, ran);
    EXPECT_EQ(2u, hostfixture::HostCalls(Root(), kSessionID).size());  // the fix and the hidden one
}

// A main thread that can no longer run the loop (the display is gone) waits for the task itself:
// it returns once the install is over, its end message still unrun.
TEST_F(WorkflowTest, WaitingWithoutTheLoopReturnsOnceTheTaskIsOver) {
    std::string release = HoldHost();
    Call("UIStartInstall", {"1"});
    ASSERT_EQ(ThreadOperation::Task::kInstallation, mOperation->RunningTask());
    int ran = 0;
    mOperation->WhenIdle([&] { ++ran; });
    std::thread releaser([&] { testsupport::WriteFile(release, ""); });
    mOperation->WaitUntilNoTask();
    releaser.join();
    EXPECT_EQ(ThreadOperation::Task::kNone, mOperation->RunningTask());
    EXPECT_EQ(2u, hostfixture::HostCalls(Root(), kSessionID).size());  // the fix and the hidden one
    EXPECT_EQ(0, ran);
    EXPECT_TRUE(Controller().HasTask());
    // Had the loop run again, the end message would come now.
    EXPECT_TRUE(mLoop.RunNext(std::chrono::seconds(10)));
    EXPECT_EQ(1, ran);
}

TEST_F(WorkflowTest, AFailingHostShowsInTheResultMapsAndTheErrorName) {
    hostfixture::SetHostExit(Root(), kSessionID, "*", 1);
    Call("UIStartPayloadInitialize");
    PollUntil("UIGetPayloadProgress", [](const std::string& a) { return a == kDone; });
    WaitForTaskEnd();
    Call("UIStartInstall", {"1"});
    std::vector<std::string> progress = PollUntil("UIGetProgress", [](const std::string& a) { return Percentage(a) == 100; });
    EXPECT_NE(std::string::npos, progress.back().find("\"_error\":\"kRollBack\"")) << progress.back();
    WaitForTaskEnd();
    EXPECT_EQ(kE9999, Call("UIGetSuccessPayloadsMap"));
    EXPECT_NE(std::string::npos, Call("UIGetFailedPayloadsMap").find(kFixCode));
}

// The base product's recorded media name is valid, but the proxy-file name made from it is one
// character too long for a path: reading the installed product's proxy throws from the engine.
void RecordMediaPathThatMakesThePassThrow(const std::string& root) {
    mirliSession* session = nullptr;
    ASSERT_EQ(0, mirlOpenSession(&session));
    std::string media = root + "/media/" + std::string(250, 'm') + ".dmg";
    EXPECT_EQ(0, mirlSetPayloadData(session, kBaseCode, 5, "mediaPath", media.c_str()));
    EXPECT_EQ(0, mirlSessionCommit(session));
    mirlCloseSession(session);
}

TEST_F(WorkflowTest, AFailedPreparationShowsAsFailedToThePageAndTheInstallLaunchesNothing) {
    // A second base product in a session of its own, with a patch whose code sorts first: the pass
    // queues that patch's launch before it throws on the first base product's patches.
    const char* const kEarlyBase = "{D0000000-0000-4000-8000-00000000000D}";
    const char* const kEarlyFix = "{90000000-0000-4000-8000-000000000090}";
    hostfixture::BaseProduct early = hostfixture::SuiteInSession(Root(), kEarlyBase, "S2", "C2");
    std::string error;
    ASSERT_TRUE(hostfixture::InstallBaseProduct(Root(), early, QUARNIX_TEST_HOST_PATH, error)) << error;
    hostfixture::Patch patch;
    patch.code = kEarlyFix;
    patch.name = "Early Fix";
    patch.parentCode = kEarlyBase;
    hostfixture::AddPatch(PatchFolder(), patch);
    RecordMediaPathThatMakesThePassThrow(Root());

    EXPECT_EQ("", Call("UIStartPayloadInitialize"));
    std::vector<std::string> seen = PollUntil("UIGetPayloadProgress", [](const std::string& a) { return a != kE9999; });
    EXPECT_EQ("{\"_error\":\"kRollBack\"}", seen.back());
    WaitForTaskEnd();
    EXPECT_TRUE(Logged("Caught an exception in ThreadController::performInitialization"));
    EXPECT_NE(std::string::npos, Call("UIGetProgress").find("\"_error\":\"kRollBack\"")) << Call("UIGetProgress");
    EXPECT_EQ(AppExitCodes::exitException, PayloadsManager::GetErrorCode());
    // The end message still comes, and a new task may start afterwards.
    EXPECT_EQ(1, mLoop.RunPending());
    EXPECT_FALSE(Controller().HasTask());

    EXPECT_EQ("", Call("UIStartInstall", {"1"}));
    std::vector<std::string> progress = PollUntil("UIGetProgress", [](const std::string& a) { return Percentage(a) == 100; });
    EXPECT_NE(std::string::npos, progress.back().find("\"_error\":\"kRollBack\"")) << progress.back();
    WaitForTaskEnd();
    EXPECT_TRUE(Logged("ThreadController: nothing is installed, the preparation failed"));
    EXPECT_TRUE(hostfixture::HostCalls(Root(), "S2").empty());
    EXPECT_TRUE(hostfixture::HostCalls(Root(), kSessionID).empty());
    EXPECT_EQ(AppExitCodes::exitException, PayloadsManager::GetErrorCode());
}

TEST_F(WorkflowTest, AnExceptionInTheInstallEndsItsProgress) {
    RecordMediaPathThatMakesThePassThrow(Root());
    // Without a preparation the install pass prepares first, and throws there.
    EXPECT_EQ("", Call("UIStartInstall", {"1"}));
    std::vector<std::string> progress = PollUntil("UIGetProgress", [](const std::string& a) { return Percentage(a) == 100; });
    EXPECT_EQ(100, Percentage(progress.back()));
    WaitForTaskEnd();
    EXPECT_TRUE(Logged("Caught an exception in PayloadsManager::ProcessPayloads"));
    EXPECT_EQ(kE9999, Call("UIGetSuccessPayloadsMap"));
    EXPECT_TRUE(hostfixture::HostCalls(Root(), kSessionID).empty());
}

// Without an engine a task does nothing, and its end message still comes through the loop.
TEST(ThreadControllerTest, ATaskWithoutAnEngineEndsOnTheLoopAndTheControllerCanBeMadeAnew) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    Platform::FakeMainLoop loop;
    NativeThreadController::SetMainLoop(&loop);
    UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine = nullptr;
    {
        ThreadPayloadOperation operation;
        EXPECT_EQ(NativeThreadController::GetInstance(), operation.mController);
        ThreadController& controller = *operation.mController->GetThreadController();
        operation.InitializePM();
        EXPECT_TRUE(controller.HasTask());
        EXPECT_TRUE(loop.RunNext(std::chrono::seconds(30)));
        EXPECT_FALSE(controller.HasTask());
        EXPECT_FALSE(controller.IsTaskRunning());
    }
    // The operation released the controller; the next use makes a new one.
    EXPECT_EQ(nullptr, NativeThreadController::sInstance);
    EXPECT_NE(nullptr, NativeThreadController::GetInstance());
    NativeThreadController::ReleaseInstance();
    NativeThreadController::SetMainLoop(nullptr);
}

}  // namespace
}  // namespace uiengine
