// Xlib's handler for a lost connection, on the toolkit's X display. Kept apart: Xlib's headers
// define names (None, Status, Bool) that clash with the rest of the window system's code.
#include "Platform/Gtk/DisplayLoss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

namespace Platform {
namespace {

std::function<int()> gStatus;
std::atomic<bool> gEnding{false};

int OnConnectionLost(Display*) noexcept {
    // One end: a second thread that finds the loss waits for the first one's.
    if (gEnding.exchange(true)) {
        for (;;) pause();
    }
    int status = 1;
    // An exception must not unwind through Xlib's C frames.
    try {
        if (gStatus) status = gStatus();
    } catch (...) {
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace

void EndProcessOnDisplayLoss(std::function<int()> status) {
    gStatus = std::move(status);
    // The toolkit installs its own handler once, as its X display class is first made, which its
    // opening of the display would otherwise do after this one was set.
    g_type_class_unref(g_type_class_ref(GDK_TYPE_X11_DISPLAY));
    XSetIOErrorHandler(&OnConnectionLost);
}

}  // namespace Platform
