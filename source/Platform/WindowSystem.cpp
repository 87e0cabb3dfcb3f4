// The window system's opener: the real one when the program linked it in, else no display.
#include "Platform/WindowSystem.h"

namespace Platform {
namespace {

// Constant-initialised, so a registration made during static initialisation always holds.
WindowSystemOpener gOpener = nullptr;

}  // namespace

void RegisterWindowSystemOpener(WindowSystemOpener opener) { gOpener = opener; }

std::unique_ptr<WindowSystem> OpenWindowSystem(int* argc, char*** argv, DisplayStatus* status) {
    if (gOpener == nullptr) {
        *status = DisplayStatus::kNoDisplay;
        return nullptr;
    }
    return gOpener(argc, argv, status);
}

}  // namespace Platform
