// What the wizard holds to start the long payload tasks on a worker thread.
#pragma once

class NativeThreadController;

class ThreadOperation {
public:
    virtual void Execute() = 0;       // start the installation
    virtual void InitializePM() = 0;  // start the preparation
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Cancel() = 0;
    virtual ~ThreadOperation() = default;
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
    // Recorded only; nothing in the program reads them.
    void Pause() override { mPaused = true; }
    void Resume() override { mPaused = false; }
    void Cancel() override { mCancelled = true; }

    NativeThreadController* mController;
    bool mPaused;
    bool mCancelled;
};
