// The thread controller of the long payload tasks and its process-wide holder.
#include "NativeThreadController.h"

#include <atomic>
#include <map>

#include "ErrorCodes.h"
#include "InstallerEngine.h"
#include "PayloadsManager.h"
#include "QLMLogger.h"
#include "ThreadManagerMac.h"
#include "UIDriverFullGUI.h"

namespace {

const char* const kTaskAnswer = "2";

std::atomic<Platform::MainLoop*> gMainLoop{nullptr};

void LogCaughtException(const char* taskName) {
    QLM_Logger_Log("%s: %s: Caught an exception in ThreadController::%s\n", "QLM", "_info_", taskName);
}

// A pass that failed unexpectedly: the page reads the error name of a failed install, the run
// ends with the unexpected-failure code.
void ShowFailedPass(PayloadsManager* payloads) {
    PayloadsManager::MapErrorCodeToJSError(payloads->mProgress, ErrorCodes::kRollBack);
    PayloadsManager::mErrorCode = AppExitCodes::exitException;
}

}  // namespace

ThreadController::ThreadController(Platform::MainLoop& loop)
    : mLoop(loop), mRunningTask(ThreadOperation::Task::kNone), mThreadsAlive(0), mAlive(std::make_shared<int>(0)),
      mPreparationFailed(false) {}

ThreadController::~ThreadController() { WaitUntilNoTask(); }

bool ThreadController::performAction() {
    StartTask("performUpdate", &ThreadController::performUpdate, ThreadOperation::Task::kInstallation);
    return true;
}

bool ThreadController::performInit() {
    StartTask("performInitialization", &ThreadController::performInitialization, ThreadOperation::Task::kPreparation);
    return true;
}

void ThreadController::StartTask(const char* name, Body body, ThreadOperation::Task task) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRunningTask != ThreadOperation::Task::kNone) {
            QLM_Logger_Log("%s: %s: ThreadController: %s not started, a task is still running\n", "QLM", "_info_",
                           name);
            return;
        }
        mRunningTask = task;
        ++mThreadsAlive;
    }
    // The payload engine is looked up here, on the main thread that also creates it on first use,
    // so the worker never races that creation.
    InstallerEngine* engine = UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine;
    PayloadsManager* payloads = engine != nullptr ? engine->GetPayloadsManager() : nullptr;

    std::weak_ptr<int> alive = mAlive;
    // Which manager the end message belongs to: the next task may already have replaced _tw when it
    // arrives. Filled below, before the end message can run on this thread.
    auto ended = std::make_shared<std::weak_ptr<ThreadManagerMac>>();
    std::shared_ptr<ThreadManagerMac> manager = ThreadManagerMac::workOn(
        [this, body, engine, payloads](ThreadManagerMac&) {
            std::string result = (this->*body)(engine, payloads);
            // Over before its end message is sent: whoever answers that message can start the next.
            TaskOver();
            return result;
        },
        [this, alive, ended](const std::string& result) {
            if (alive.lock()) longTaskFinished(ended->lock(), result);
        },
        mLoop, [this] { TaskThreadDone(); });
    if (manager == nullptr) {
        TaskOver();
        TaskThreadDone();
        RunWhenIdle();
        return;
    }
    *ended = manager;
    _tw = manager;
}

// The task's thread's last use of the controller: notified under the lock, so a destructor
// waiting for it cannot finish before the thread has let go of the controller.
void ThreadController::TaskThreadDone() {
    std::lock_guard<std::mutex> lock(mMutex);
    --mThreadsAlive;
    mTaskDone.notify_all();
}

void ThreadController::TaskOver() {
    std::lock_guard<std::mutex> lock(mMutex);
    mRunningTask = ThreadOperation::Task::kNone;
}

bool ThreadController::IsTaskRunning() const { return RunningTask() != ThreadOperation::Task::kNone; }

ThreadOperation::Task ThreadController::RunningTask() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRunningTask;
}

void ThreadController::WhenIdle(std::function<void()> then) {
    mWhenIdle.push_back(std::move(then));
    // A task whose end message is still on its way leaves the waiting to that message.
    if (_tw == nullptr && !IsTaskRunning()) RunWhenIdle();
}

void ThreadController::WaitUntilNoTask() {
    std::unique_lock<std::mutex> lock(mMutex);
    mTaskDone.wait(lock, [this] { return mThreadsAlive == 0; });
}

void ThreadController::RunWhenIdle() {
    std::vector<std::function<void()>> waiting;
    waiting.swap(mWhenIdle);
    for (std::function<void()>& then : waiting) then();
}

std::string ThreadController::performInitialization(InstallerEngine* engine, PayloadsManager* payloads) {
    if (engine == nullptr || payloads == nullptr) return kTaskAnswer;
    mPreparationFailed.store(false);
    try {
        payloads->InstallPayload(engine, true, true);
    } catch (...) {
        LogCaughtException("performInitialization");
        // What the pass queued before it failed is no plan to install from.
        mPreparationFailed.store(true);
        ShowFailedPass(payloads);
        // The page waits for the prepared flag: it must see this pass as ended (and, by the
        // error, as failed).
        payloads->SetPayloadsPrepared(true);
    }
    return kTaskAnswer;
}

std::string ThreadController::performUpdate(InstallerEngine* engine, PayloadsManager* payloads) {
    if (engine == nullptr || payloads == nullptr) return kTaskAnswer;
    if (mPreparationFailed.load()) {
        QLM_Logger_Log("%s: %s: ThreadController: nothing is installed, the preparation failed\n", "QLM", "_info_");
        ShowFailedPass(payloads);
        payloads->SetProgressPercentage(100);
        return kTaskAnswer;
    }
    try {
        std::map<std::string, int> results;
        payloads->ProcessPayloads(engine, results);
    } catch (...) {
        LogCaughtException("performUpdate");
        // The page shows the failed install by the error name and stops polling at 100.
        ShowFailedPass(payloads);
        payloads->SetProgressPercentage(100);
    }
    return kTaskAnswer;
}

void ThreadController::longTaskFinished(const std::shared_ptr<ThreadManagerMac>& manager, const std::string&) {
    // A manager already gone was replaced by the next task's and let go with it.
    if (manager == nullptr) return;
    manager->markAsCancelled();
    if (_tw == manager) _tw.reset();
    if (_tw == nullptr && !IsTaskRunning()) RunWhenIdle();
}

// ---- The process-wide holder ----

NativeThreadController* NativeThreadController::sInstance = nullptr;

NativeThreadController::NativeThreadController(Platform::MainLoop& loop) : mThreadController(new ThreadController(loop)) {}

NativeThreadController* NativeThreadController::GetInstance() {
    if (sInstance == nullptr) {
        Platform::MainLoop* loop = gMainLoop.load();
        sInstance = new NativeThreadController(loop != nullptr ? *loop : Platform::DefaultMainLoop());
    }
    return sInstance;
}

void NativeThreadController::ReleaseInstance() {
    if (sInstance == nullptr) return;
    delete sInstance;
    sInstance = nullptr;
}

void NativeThreadController::SetMainLoop(Platform::MainLoop* loop) { gMainLoop.store(loop); }
