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

bool EndProcessOnDisplayLoss(std::function<int()> status) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    gStatus = std::move(status);
    XSetIOErrorHandler(&OnConnectionLost);
    return true;
}

}  // namespace Platform
