// The application's main loop as a "run this on the main thread" service. Worker threads never
// touch the window toolkit: they post their end message here and it runs on the loop's thread.
// The real loop is GLib's default context, the one the window toolkit runs; tests use
// FakeMainLoop and drain it themselves.
#pragma once

#include <functional>

namespace Platform {

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Callable from any thread. The task runs later on the loop's thread (never inside Post),
    // tasks in the order they were posted.
    virtual void Post(std::function<void()> task) = 0;
};

// The loop of GLib's default main context: a task runs when the thread that iterates that
// context (the window toolkit's main loop) next dispatches. Lives for the process.
MainLoop& DefaultMainLoop();

}  // namespace Platform
