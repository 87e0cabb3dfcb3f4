// The application's main loop: the window system registers the loop it runs.
#include "Platform/MainLoop.h"

#include <stdexcept>

namespace Platform {
namespace {

MainLoop* gDefaultLoop = nullptr;

}  // namespace

void RegisterDefaultMainLoop(MainLoop* loop) { gDefaultLoop = loop; }

MainLoop& DefaultMainLoop() {
    if (gDefaultLoop == nullptr) throw std::logic_error("no application loop: no window system is open");
    return *gDefaultLoop;
}

}  // namespace Platform
