// Starting a task on its own thread and sending its end to the main loop.
#include "ThreadManagerMac.h"

#include <system_error>
#include <thread>
#include <utility>

#include "QLMLogger.h"

ThreadManagerMac::ThreadManagerMac(Task task, DidEnd didEnd, Platform::MainLoop& loop, std::function<void()> threadDone)
    : _selector(std::move(task)),
      _didEndSelector(std::move(didEnd)),
      mLoop(loop),
      mThreadDone(std::move(threadDone)),
      _cancelled(false) {}

std::shared_ptr<ThreadManagerMac> ThreadManagerMac::workOn(Task task, DidEnd didEnd, Platform::MainLoop& loop,
                                                           std::function<void()> threadDone) {
    // An empty task would throw std::bad_function_call on the detached thread, where nothing
    // catches it, and end the process.
    if (!task) return nullptr;
    std::shared_ptr<ThreadManagerMac> manager(
        new ThreadManagerMac(std::move(task), std::move(didEnd), loop, std::move(threadDone)));
    try {
        // The lambda's copy of the pointer keeps the manager alive until startThread returns, even
        // if the caller drops its own.
        std::thread([manager] { manager->startThread(); }).detach();
    } catch (const std::system_error& error) {
        QLM_Logger_Log("%s: %s: Cannot start a worker thread: %s\n", "QLM", "_info_", error.what());
        return nullptr;
    }
    return manager;
}

void ThreadManagerMac::startThread() {
    std::string result = _selector(*this);
    if (_didEndSelector) {
        // Copied out so that the posted closure holds no pointer to this manager, which may be
        // gone by the time the loop runs it.
        DidEnd didEnd = _didEndSelector;
        mLoop.Post([didEnd, result] { didEnd(result); });
    }
    if (mThreadDone) mThreadDone();
}

// Sets a flag and nothing more; a task stops early only if it asks cancelled() itself.
void ThreadManagerMac::markAsCancelled() { _cancelled.store(true); }

bool ThreadManagerMac::cancelled() const { return _cancelled.load(); }
