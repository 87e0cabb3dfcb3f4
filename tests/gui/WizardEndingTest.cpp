// How the wizard window's controller ends the application, without a display: every way to end
// it (the page, the close button, the page's cancel, a stop signal, a web process that ends, a
// lost display) waits for the task at work and ends with the run's code, and no task starts once
// the end was asked for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "GuiFixture.h"
#include "PayloadsManager.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "UPDWizardController.h"

namespace guitest {
namespace {

class WizardEnding : public GuiFixture {
protected:
    std::string Call(UPDWizardController& wizard, const std::string& text) {
        std::string reply;
        wizard.OnBridgeCall(text, &reply);
        return reply;
    }
};

TEST_F(WizardEnding, ExitDialogEndsTheApplicationWithTheRunsCodeAsTheCloseButtonDoes) {
    struct Case {
        const char* name;
        bool prepared;   // the page started the preparation
        bool installed;  // the page started the install
        int errorCode;   // the engine's code when the page ends the wizard
        int exitStatus;
    };
    const Case cases[] = {
        {"nothing attempted", false, false, 0, 0},
        {"after the preparation only, whatever its code", true, false, ErrorCodes::kRollBack, 0},
        {"after an install that worked", true, true, 0, 0},
        {"after an install that failed", true, true, ErrorCodes::kRollBack, ErrorCodes::kRollBack},
        {"after an install a blocking application stopped", true, true, ErrorCodes::kConflictingProcessRunning,
         ErrorCodes::kConflictingProcessRunning},
    };
    ASSERT_NE(mEngine->GetPayloadsManager(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingThreadOperation threads;
        UPDWizardController wizard(mWindows, &threads);
        PayloadsManager::mErrorCode = 0;
        if (c.prepared) wizard.onInitializePM();
        if (c.installed) wizard.onUpdate();
        PayloadsManager::mErrorCode = c.errorCode;
        const int before = mWindows.terminations;
        EXPECT_EQ(Call(wizard, "WISP<===>UIExitDialog<===>done"), "WISP.result = '';");
        ASSERT_EQ(mWindows.terminations - before, 1);
        EXPECT_EQ(mWindows.exitStatuses.back(), c.exitStatus);
    }
    PayloadsManager::mErrorCode = 0;
}

class WizardCancelDuringInstall : public WizardEnding {
protected:
    void SetUp() override { SetUpWithAnswers("default\nalternate\n"); }
};

TEST_F(WizardCancelDuringInstall, AsksFirstTheDefaultButtonLetsTheInstallGoOnAndQuitEndsOnceItIsOver) {
    UPDWizardController wizard(mWindows, mThreads);
    ASSERT_NE(Payloads(), nullptr);
    wizard.onUpdate();
    mThreads->running = ThreadOperation::Task::kInstallation;
    testing::internal::CaptureStderr();
    wizard.onCancel();  // "default": the install goes on
    EXPECT_TRUE(Payloads()->ShouldContinueInstall());
    EXPECT_EQ(mWindows.terminateRequests, 0);
    wizard.onCancel();  // "alternate": stops before the launches still to come, and quits
    EXPECT_FALSE(Payloads()->ShouldContinueInstall());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mWindows.terminateRequests, 1);
    EXPECT_EQ(mWindows.terminations, 0);
    EXPECT_NE(err.find("answer: default"), std::string::npos) << err;
    EXPECT_NE(err.find("answer: alternate"), std::string::npos) << err;
    PayloadsManager::mErrorCode = ErrorCodes::kRollBack;
    mThreads->Finish();
    EXPECT_EQ(mWindows.exitStatuses, std::vector<int>{ErrorCodes::kRollBack});
    PayloadsManager::mErrorCode = 0;
}

// The close button as a person uses it at each point of the run. Only the install asks; the
// answers file gives "default" to the first question and "alternate" to the second, twice.
class WizardClose : public WizardEnding {
protected:
    void SetUp() override { SetUpWithAnswers("default\nalternate\ndefault\nalternate\n"); }
};

TEST_F(WizardClose, EndsAtOnceWithoutAnInstallAsksDuringOneAndEndsWithTheRunsCodeAfterIt) {
    using Task = ThreadOperation::Task;
    struct Case {
        const char* name;
        bool prepared;      // the page started the preparation
        bool installed;     // the page started the install
        Task running;       // the task at work when the window is closed
        int errorCode;      // the engine's code when it ends
        bool asks;          // the install's question comes
        bool endsAtOnce;    // the application ends before the task is over
        bool endsAfterTask; // ... or once it is over
        bool keepsGoing;    // the install's keep-going flag afterwards
        int exitStatus;
    };
    const Case cases[] = {
        {"before anything", false, false, Task::kNone, 0, false, true, true, true, 0},
        {"welcome page after the preparation", true, false, Task::kNone, 0, false, true, true, true, 0},
        {"during the preparation", true, false, Task::kPreparation, 0, false, false, true, true, 0},
        {"during the install, going on", true, true, Task::kInstallation, 0, true, false, false, true, -1},
        {"during the install, quitting", true, true, Task::kInstallation, 9999, true, false, true, false, 9999},
        {"after the install", true, true, Task::kNone, 9999, false, true, true, true, 9999},
    };
    ASSERT_NE(mEngine->GetPayloadsManager(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingThreadOperation threads;
        UPDWizardController wizard(mWindows, &threads);
        Payloads()->SetContinueInstall(true);
        PayloadsManager::mErrorCode = 0;
        if (c.prepared) wizard.onInitializePM();
        if (c.installed) wizard.onUpdate();
        threads.running = c.running;
        const int before = mWindows.terminations;

        testing::internal::CaptureStderr();
        PayloadsManager::mErrorCode = c.errorCode;
        mWindows.windows.back()->closeHandler();  // what the window's close request runs
        std::string err = testing::internal::GetCapturedStderr();
        // The test program has no bundle strings: the question shows as an alert line and its answer.
        EXPECT_EQ(err.find("answer: ") != std::string::npos, c.asks) << err;
        EXPECT_EQ(mWindows.terminations - before, c.endsAtOnce ? 1 : 0);
        EXPECT_EQ(Payloads()->ShouldContinueInstall(), c.keepsGoing);

        threads.Finish();
        EXPECT_EQ(mWindows.terminations - before, c.endsAfterTask ? 1 : 0);
        if (c.endsAfterTask) {
            EXPECT_EQ(mWindows.exitStatuses.back(), c.exitStatus);
        }
        // A second request changes nothing: the end is on its way or the person chose to stay.
        if (c.endsAfterTask) {
            mWindows.windows.back()->closeHandler();
            EXPECT_EQ(mWindows.terminations - before, 1);
        }
    }
    PayloadsManager::mErrorCode = 0;
}

TEST_F(WizardEnding, AWebProcessThatEndsEndsTheApplicationOnceTheInstallIsOver) {
    UPDWizardController wizard(mWindows, mThreads);
    ASSERT_NE(Payloads(), nullptr);
    wizard.onUpdate();
    mThreads->running = ThreadOperation::Task::kInstallation;
    QLM_Logger_Start(false);
    wizard.OnWebProcessEnded("crashed");
    QLM_Logger_End();
    EXPECT_EQ(mWindows.terminations, 0);
    PayloadsManager::mErrorCode = ErrorCodes::kRollBack;
    mThreads->Finish();
    EXPECT_EQ(mWindows.exitStatuses, std::vector<int>{ErrorCodes::kRollBack});
    EXPECT_NE(testsupport::ReadFile(mRun->logPath()).find("The wizard page's web process crashed"), std::string::npos);
    PayloadsManager::mErrorCode = 0;
}

// Every way the window ends the run, asked during an install: none ends it before the install is
// over, and each ends with the run's code as it is then (a failed launch: 28).
TEST_F(WizardClose, EveryWayToEndWaitsForTheInstallAndEndsWithItsCode) {
    struct Way {
        const char* name;
        std::function<void(UPDWizardController&)> end;
    };
    const Way ways[] = {
        {"the page's UIExitDialog",
         [this](UPDWizardController& wizard) { Call(wizard, "WISP<===>UIExitDialog<===>cancelled"); }},
        {"the close button's Quit", nullptr},  // played below: "default", then "alternate"
        {"the page's cancel answered Quit",
         [this](UPDWizardController& wizard) {
             const int requests = mWindows.terminateRequests;
             Call(wizard, "WISP<===>UICancelUpdate<===>1");  // "default": the install goes on
             EXPECT_EQ(mWindows.terminateRequests, requests);
             Call(wizard, "WISP<===>UICancelUpdate<===>1");  // "alternate": Quit
         }},
        {"SIGTERM", [this](UPDWizardController&) { mWindows.stopSignalHandler("SIGTERM"); }},
        {"SIGINT", [this](UPDWizardController&) { mWindows.stopSignalHandler("SIGINT"); }},
        {"SIGHUP", [this](UPDWizardController&) { mWindows.stopSignalHandler("SIGHUP"); }},
        {"a web process that ends", [](UPDWizardController& wizard) { wizard.OnWebProcessEnded("crashed"); }},
        // The page shown anew finds no support script (the test program's folder has none).
        {"a page shown anew without its support script",
         [](UPDWizardController& wizard) { wizard.OnFrameLoaded(); }},
    };
    ASSERT_NE(mEngine->GetPayloadsManager(), nullptr);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        RecordingThreadOperation threads;
        UPDWizardController wizard(mWindows, &threads);
        PayloadsManager::mErrorCode = 0;
        wizard.onInitializePM();
        wizard.onUpdate();
        threads.running = ThreadOperation::Task::kInstallation;
        const int before = mWindows.terminations;
        const int requestsBefore = mWindows.terminateRequests;
        testing::internal::CaptureStderr();
        if (!way.end) {
            mWindows.windows.back()->closeHandler();  // "default": the install goes on
            EXPECT_EQ(mWindows.terminateRequests, requestsBefore);
            mWindows.windows.back()->closeHandler();  // "alternate": Quit
        } else {
            way.end(wizard);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(mWindows.terminateRequests, requestsBefore + 1);
        EXPECT_EQ(mWindows.terminations, before);
        // A second request, of any kind, changes nothing.
        Call(wizard, "WISP<===>UIExitDialog<===>again");
        EXPECT_EQ(mWindows.terminations, before);

        PayloadsManager::mErrorCode = ErrorCodes::kRollBack;
        threads.Finish();
        ASSERT_EQ(mWindows.terminations - before, 1);
        EXPECT_EQ(mWindows.exitStatuses.back(), ErrorCodes::kRollBack);
    }
    PayloadsManager::mErrorCode = 0;
}

// The display gone, the loop never runs again: the wizard waits for the task at work on its own
// thread and answers the run's code as it is once the task is over.
TEST_F(WizardEnding, ALostDisplayWaitsForTheTaskAtWorkAndAnswersTheRunsCode) {
    struct Case {
        const char* name;
        bool installed;
        int exitStatus;
    };
    const Case cases[] = {{"before the install", false, 0}, {"during the install", true, ErrorCodes::kRollBack}};
    ASSERT_NE(mEngine->GetPayloadsManager(), nullptr);
    QLM_Logger_Start(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingThreadOperation threads;
        UPDWizardController wizard(mWindows, &threads);
        PayloadsManager::mErrorCode = 0;
        wizard.onInitializePM();
        if (c.installed) wizard.onUpdate();
        threads.running = c.installed ? ThreadOperation::Task::kInstallation : ThreadOperation::Task::kNone;
        // The install ends while the wizard waits, with a failed launch.
        threads.whileWaiting = [] { PayloadsManager::mErrorCode = ErrorCodes::kRollBack; };
        const int requests = mWindows.terminateRequests;
        ASSERT_TRUE(mWindows.displayLostHandler);
        EXPECT_EQ(mWindows.displayLostHandler(), c.exitStatus);
        EXPECT_EQ(threads.waits, 1);
        EXPECT_EQ(mWindows.terminateRequests, requests);
    }
    QLM_Logger_End();
    const std::string log = testsupport::ReadFile(mRun->logPath());
    EXPECT_NE(log.find("The wizard lost its display; the application ends once the task at work is over"),
              std::string::npos) << log;
    EXPECT_NE(log.find("Ending the application with exit code 0"), std::string::npos) << log;
    EXPECT_NE(log.find("Ending the application with exit code 28"), std::string::npos) << log;
    PayloadsManager::mErrorCode = 0;
}

// Once the end was asked for, a page that starts a task starts nothing: the end would cut it off.
// Asked with nothing at work (the end is on its way) and during the preparation (it waits).
TEST_F(WizardEnding, NoTaskStartsOnceTheEndWasAskedFor) {
    ASSERT_NE(mEngine->GetPayloadsManager(), nullptr);
    QLM_Logger_Start(false);
    for (ThreadOperation::Task running : {ThreadOperation::Task::kNone, ThreadOperation::Task::kPreparation}) {
        RecordingThreadOperation threads;
        UPDWizardController wizard(mWindows, &threads);
        if (running == ThreadOperation::Task::kPreparation) wizard.onInitializePM();
        threads.running = running;
        const std::vector<std::string> before = threads.calls;
        mWindows.stopSignalHandler("SIGTERM");
        wizard.onInitializePM();
        wizard.onUpdate();
        EXPECT_EQ(threads.calls, before);
        threads.Finish();
        EXPECT_EQ(mWindows.exitStatuses.back(), 0);
    }
    QLM_Logger_End();
    const std::string log = testsupport::ReadFile(mRun->logPath());
    EXPECT_NE(log.find("The application is ending: the install is not started"), std::string::npos) << log;
    EXPECT_NE(log.find("The application is ending: the preparation is not started"), std::string::npos) << log;
}

}  // namespace
}  // namespace guitest
