// One long task on a thread of its own: the task runs on a new detached thread and its end
// message runs afterwards on the application's main loop, so only the main thread tidies up.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Platform/MainLoop.h"

class ThreadManagerMac {
public:
    // The task, run on the new thread with its manager; its answer goes to the end message.
    typedef std::function<std::string(ThreadManagerMac& worker)> Task;
    // The end message, run on the main loop's thread; may be empty.
    typedef std::function<void(const std::string& result)> DidEnd;

    // Starts the task; answers its manager, or null when no thread could be started (the task
    // then does not run). The thread holds the manager while it runs. threadDone, when given, is
    // the thread's last step, after the end message was posted: from then on the thread touches
    // neither the loop nor anything of the caller's.
    static std::shared_ptr<ThreadManagerMac> workOn(Task task, DidEnd didEnd, Platform::MainLoop& loop,
                                                    std::function<void()> threadDone = {});

    // Marks the task as over: false to true once.
    void markAsCancelled();
    bool cancelled() const;

    ThreadManagerMac(const ThreadManagerMac&) = delete;
    ThreadManagerMac& operator=(const ThreadManagerMac&) = delete;

private:
    ThreadManagerMac(Task task, DidEnd didEnd, Platform::MainLoop& loop, std::function<void()> threadDone);
    // The thread's entry: the task, then the end message posted to the main loop.
    void startThread();

    Task _selector;
    DidEnd _didEndSelector;
    Platform::MainLoop& mLoop;
    std::function<void()> mThreadDone;
    std::atomic<bool> _cancelled;
};
