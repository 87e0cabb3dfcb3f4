#include "CloseRequest.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace e2ewizard {

bool SendCloseRequest(const std::string& display, const std::string& window) {
    char* end = nullptr;
    unsigned long id = std::strtoul(window.c_str(), &end, 10);
    if (window.empty() || *end != '\0') return false;
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(connection, id, False, NoEventMask, &event) != 0;
    XSync(connection, False);
    XCloseDisplay(connection);
    return sent;
}

}  // namespace e2ewizard
