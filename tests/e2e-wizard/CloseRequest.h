// A window's close button as the window manager sends it: the WM_DELETE_WINDOW message of the
// window manager's protocol, which the test display has no window manager to send.
#pragma once

#include <string>

namespace e2ewizard {

// Sends the close request to the window (an id as xdotool prints it) on the display; false when
// the display cannot be opened or the id is not a number.
bool SendCloseRequest(const std::string& display, const std::string& window);

}  // namespace e2ewizard
