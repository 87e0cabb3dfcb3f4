// The end of the process when its connection to the X display is lost. Xlib lets no program go on
// once that connection is gone (its handler for the loss must not return), and the toolkit's own
// handler ends the process at once with status 1; this one lets the program decide its status
// first, on the thread that found the loss, and may take as long as it needs.
#pragma once

#include <functional>

namespace Platform {

// From now on, the toolkit's opening of the display included, a lost connection to an X display
// runs status on the thread that found the loss, then ends the process at once with the status
// answered: standard output and error are flushed, and nothing else runs (no exit handler, no
// destructor: the toolkit's would use the display). A loss found meanwhile on another thread
// waits for that end. Null answers 1. Made before the toolkit opens its display, it stays in
// place of the toolkit's own handler.
void EndProcessOnDisplayLoss(std::function<int()> status);

}  // namespace Platform
