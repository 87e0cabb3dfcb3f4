// GLib implementation of the main loop service: the loop the window toolkit runs.
#include "Platform/Gtk/GLibMainLoop.h"

#include <glib.h>

#include <utility>

namespace Platform {
namespace {

// An idle source on the default context rather than g_main_context_invoke: invoke runs the task
// at once on the calling thread when that thread can own the context (for example a worker
// while no loop runs), which would break "runs on the loop's thread". Sources of one priority are
// dispatched in the order they were attached, which keeps tasks first in first out.
class GLibMainLoop : public MainLoop {
public:
    void Post(std::function<void()> task) override {
        auto* heldTask = new std::function<void()>(std::move(task));
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &GLibMainLoop::RunTask, heldTask, &GLibMainLoop::DeleteTask);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }

private:
    static gboolean RunTask(gpointer data) noexcept {
        auto* task = static_cast<std::function<void()>*>(data);
        // An exception must not unwind through GLib's C frames; a posted task handles its own.
        try {
            (*task)();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }
    static void DeleteTask(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }
};

}  // namespace

MainLoop& GLibDefaultContextLoop() {
    static GLibMainLoop* loop = new GLibMainLoop;  // never destroyed: posts may outlive main's end
    return *loop;
}

}  // namespace Platform
