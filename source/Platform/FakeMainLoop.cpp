// The queueing main loop of the tests.
#include "Platform/FakeMainLoop.h"

#include <utility>

namespace Platform {

void FakeMainLoop::Post(std::function<void()> task) {
    // Notified under the lock: once the poster lets go of it, the loop may be drained and
    // destroyed, and the poster must not touch it any more.
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
    mPosted.notify_all();
}

int FakeMainLoop::RunPending() {
    int count = 0;
    while (RunNext(std::chrono::milliseconds(0))) ++count;
    return count;
}

bool FakeMainLoop::RunNext(std::chrono::milliseconds timeout) {
    std::function<void()> task;
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mPosted.wait_for(lock, timeout, [this] { return !mTasks.empty(); })) return false;
        task = std::move(mTasks.front());
        mTasks.pop_front();
    }
    // Run outside the lock: a task may post further tasks.
    task();
    return true;
}

size_t FakeMainLoop::PendingCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTasks.size();
}

}  // namespace Platform
