// The process-wide controller of the long payload tasks (preparation and installation) that the
// wizard starts: each task runs on a thread of its own, one task at a time, and its end message
// runs on the main loop. The page learns of progress and of the end only by polling the engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/MainLoop.h"
#include "ThreadOperation.h"

class InstallerEngine;
class PayloadsManager;
class ThreadManagerMac;

class ThreadController {
public:
    explicit ThreadController(Platform::MainLoop& loop);
    // Waits until a task that still runs has left the controller.
    ~ThreadController();
    ThreadController(const ThreadController&) = delete;
    ThreadController& operator=(const ThreadController&) = delete;

    // Start the installation or the preparation; main thread. Both answer true, also when the
    // start is refused because a task still runs (two passes at once would both work on the
    // payload engine) or no thread could be started; a refusal is logged.
    bool performAction();
    bool performInit();

    // The task bodies, on the worker thread; each answers "2". An exception from the payload
    // engine is caught and logged, the engine's error code becomes the unexpected-failure code,
    // and the engine is left looking ended, with the error name of a failed install, to a polling
    // page. An installation after a failed preparation launches nothing and ends the same way.
    std::string performUpdate(InstallerEngine* engine, PayloadsManager* payloads);
    std::string performInitialization(InstallerEngine* engine, PayloadsManager* payloads);

    // A task's end message, on the main thread: marks its manager and lets it go.
    void longTaskFinished(const std::shared_ptr<ThreadManagerMac>& manager, const std::string& result);

    // A task is at work: its body has not returned yet (any thread).
    bool IsTaskRunning() const;
    // Which task is at work (any thread).
    ThreadOperation::Task RunningTask() const;
    // Runs then once no task is at work: at once when none is, else on the main loop right after
    // the running task's end message. Main thread.
    void WhenIdle(std::function<void()> then);
    // Blocks until every task thread has let go of the controller: their bodies have returned and
    // their end messages were posted (not run). For a main thread that can no longer run the loop.
    void WaitUntilNoTask();
    // A task was started and its end message has not run yet (main thread).
    bool HasTask() const { return _tw != nullptr; }

private:
    typedef std::string (ThreadController::*Body)(InstallerEngine*, PayloadsManager*);
    void StartTask(const char* name, Body body, ThreadOperation::Task task);
    void TaskThreadDone();
    void TaskOver();
    // Runs what waits in mWhenIdle; main thread.
    void RunWhenIdle();

    Platform::MainLoop& mLoop;
    std::shared_ptr<ThreadManagerMac> _tw;  // the task that runs now; main thread only
    mutable std::mutex mMutex;
    std::condition_variable mTaskDone;
    ThreadOperation::Task mRunningTask;     // the task at work (its body has not returned); guarded by mMutex
    int mThreadsAlive;                      // task threads that may still use the controller; guarded by mMutex
    std::shared_ptr<int> mAlive;            // end messages that arrive after the controller went do nothing
    std::atomic<bool> mPreparationFailed;   // the last preparation ended in an exception
    std::vector<std::function<void()>> mWhenIdle;  // waiting for the running task's end; main thread only
};

class NativeThreadController {
public:
    // The process-wide instance, made on first use.
    static NativeThreadController* GetInstance();
    static void ReleaseInstance();
    // The loop on which end messages of instances made afterwards run: the application's loop
    // unless set (tests set a loop they drain themselves). Null restores the application's.
    static void SetMainLoop(Platform::MainLoop* loop);

    ThreadController* GetThreadController() { return mThreadController.get(); }

    static NativeThreadController* sInstance;

private:
    explicit NativeThreadController(Platform::MainLoop& loop);
    std::unique_ptr<ThreadController> mThreadController;
};
