// The main loop service on GLib's default main context, which the window toolkit iterates.
#pragma once

#include "Platform/MainLoop.h"

namespace Platform {

// A task runs when the thread that iterates GLib's default context next dispatches. Lives for
// the process.
MainLoop& GLibDefaultContextLoop();

}  // namespace Platform
