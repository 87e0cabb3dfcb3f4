// The window system's opener: the real one lives in a module of the program's bundle, loaded
// only when a window is wanted, so that a run without windows never loads the toolkit. Without
// the module (the tests' programs have no bundle) there is no display.
#include "Platform/WindowSystem.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "Platform/Bundle.h"

namespace Platform {
namespace {

// Constant-initialised, so a registration made during static initialisation always holds.
WindowSystemOpener gOpener = nullptr;

const char* const kWindowSystemModule = "/Contents/PlugIns/libQuarnixWindows.so";

// Loads the bundle's window-system module, which registers its opener as it loads. The module
// stays loaded for the life of the process, as the windows it makes do.
void LoadWindowSystemModule() {
    const std::string module = MainBundlePath() + kWindowSystemModule;
    if (access(module.c_str(), F_OK) != 0) return;
    if (dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
        const char* reason = dlerror();
        std::fprintf(stderr, "Quarnix: the window system %s cannot be loaded: %s\n", module.c_str(),
                     reason != nullptr ? reason : "unknown error");
    }
}

}  // namespace

void RegisterWindowSystemOpener(WindowSystemOpener opener) { gOpener = opener; }

std::unique_ptr<WindowSystem> OpenWindowSystem(int* argc, char*** argv, std::function<int()> displayLost,
                                               DisplayStatus* status) {
    if (gOpener == nullptr) LoadWindowSystemModule();
    if (gOpener == nullptr) {
        *status = DisplayStatus::kNoDisplay;
        return nullptr;
    }
    return gOpener(argc, argv, std::move(displayLost), status);
}

}  // namespace Platform
