// What the wizard holds to start the long payload tasks on a worker thread.
#pragma once

#include <functional>

class NativeThreadController;

class ThreadOperation {
public:
    virtual void Execute() = 0;       // start the installation
    virtual void InitializePM() = 0;  // start the preparation
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Cancel() = 0;
    virtual ~ThreadOperation() = default;

    // What a window that is about to end the application must wait for.
    enum class Task { kNone, kPreparation, kInstallation };
    // The task at work now; kNone when none is (also for an operation that starts none).
    virtual Task RunningTask() const { return Task::kNone; }
    // Runs then on the main loop's thread once no task is at work: at once when none is, else
    // after the end message of the task that runs. Main thread.
    virtual void WhenIdle(std::function<void()> then) { then(); }
    // Blocks the calling thread until no task is at work, for a main thread that can no longer
    // run the loop: the task's end message is not waited for (it never runs then).
    virtual void WaitUntilNoTask() {}
};

// Forwards to the process-wide thread controller, taken on construction and released with it.
class ThreadPayloadOperation : public ThreadOperation {
public:
    ThreadPayloadOperation();
    ~ThreadPayloadOperation() override;
    ThreadPayloadOperation(const ThreadPayloadOperation&) = delete;
    ThreadPayloadOperation& operator=(const ThreadPayloadOperation&) = delete;

    void Execute() override;
    void InitializePM() override;
    Task RunningTask() const override;
    void WhenIdle(std::function<void()> then) override;
    void WaitUntilNoTask() override;
    // Recorded only; nothing in the program reads them.
    void Pause() override { mPaused = true; }
    void Resume() override { mPaused = false; }
    void Cancel() override { mCancelled = true; }

    NativeThreadController* mController;
    bool mPaused;
    bool mCancelled;
};
