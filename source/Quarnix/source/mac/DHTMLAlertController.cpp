// The one alert controller of the process and the seam that decides which window it is.
#include "DHTMLAlertController.h"

#include <atomic>

namespace {

// Until a window system is there, an alert cannot be shown: every page is refused.
class RefusingAlertController : public DHTMLAlertController {
public:
    bool showDHTMLAlert(const std::string*, std::string*) override { return false; }
};

DHTMLAlertController* MakeRefusingAlertController() { return new RefusingAlertController; }

std::atomic<DHTMLAlertControllerFactory> gFactory{&MakeRefusingAlertController};
std::atomic<DHTMLAlertController*> gMade{nullptr};

}  // namespace

void SetDHTMLAlertControllerFactory(DHTMLAlertControllerFactory factory) {
    gFactory.store(factory ? factory : &MakeRefusingAlertController);
}

DHTMLAlertController& SharedDHTMLAlertController() {
    static DHTMLAlertController* controller = gMade = gFactory.load()();
    return *controller;
}

bool CloseSharedDHTMLAlert() {
    DHTMLAlertController* made = gMade.load();
    return made != nullptr && made->closeShownAlert();
}
