// A main loop for tests: posted tasks wait in a queue until the test runs them on its own
// thread, so a test decides when "the main thread" handles what worker threads posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "Platform/MainLoop.h"

namespace Platform {

class FakeMainLoop : public MainLoop {
public:
    void Post(std::function<void()> task) override;

    // Runs the tasks queued now and those they post, in order, on the calling thread; returns how
    // many ran.
    int RunPending();
    // Waits up to timeout for a task, then runs the first one; false when none came.
    bool RunNext(std::chrono::milliseconds timeout);
    size_t PendingCount() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mPosted;
    std::deque<std::function<void()>> mTasks;
};

}  // namespace Platform
