// The bounds of what a window command hands the window system: titles and dialog texts cut to
// what a person can read, sizes kept to the screen. Plain text and arithmetic, no toolkit.
#pragma once

#include <string>

#include "Platform/WindowSystem.h"

namespace Platform {

// The title as the window shows it: at most kMaxWindowTitleBytes bytes, cut before a UTF-8
// character that would not fit whole.
std::string WindowTitleText(const std::string& title);

// A dialog's text as it is shown: at most kMaxDialogTextBytes bytes, cut before a character that
// would not fit whole and ended with an ellipsis when cut.
std::string DialogText(const std::string& text);

// A window length the screen can show: length itself when it lies between 1 and available, else
// the nearer of them (1 when available is 0).
unsigned long LengthOnScreen(unsigned long length, unsigned long available);

}  // namespace Platform
