// The application's main loop as a "run this on the main thread" service. Worker threads never
// touch the window toolkit: they post their end message here and it runs on the loop's thread.
// The real loop is GLib's default context, the one the window toolkit runs, registered by the
// window system when it is loaded; tests use FakeMainLoop and drain it themselves.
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

// The application's loop: the one the window system registered (a task runs when the window
// toolkit's main loop next dispatches). Throws std::logic_error when no window system has
// registered one: only the graphical mode has an application loop.
MainLoop& DefaultMainLoop();

// The window system registers its loop here once, as it is loaded; it lives for the process.
void RegisterDefaultMainLoop(MainLoop* loop);

}  // namespace Platform
