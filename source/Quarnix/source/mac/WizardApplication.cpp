#include "WizardApplication.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DHTMLAlertController.h"
#include "InstallerEngine.h"
#include "Platform/WindowSystem.h"
#include "QLMLogger.h"
#include "QVRDHTMLAlertController.h"
#include "UPDWizardController.h"
#include "WebPageBridge.h"

namespace {

// The window system of the run; it lives as long as the process, as the application does.
Platform::WindowSystem* gWindowSystem = nullptr;

DHTMLAlertController* MakeAlertController() { return new QVRDHTMLAlertController(*gWindowSystem); }

// The window system on the display, opened once for the process; null without a display.
Platform::WindowSystem* OpenedWindowSystem(int* argc, char*** argv) {
    if (gWindowSystem != nullptr) return gWindowSystem;
    Platform::DisplayStatus status = Platform::DisplayStatus::kNoDisplay;
    std::unique_ptr<Platform::WindowSystem> windowSystem = Platform::OpenWindowSystem(argc, argv, &status);
    if (status == Platform::DisplayStatus::kReady && windowSystem) gWindowSystem = windowSystem.release();
    return gWindowSystem;
}

}  // namespace

void WizardApplicationStartupAlert(int argc, char** argv, const std::string& message) {
    // Opening the window system makes the alert a dialog; without a display it is the line alone.
    OpenedWindowSystem(&argc, &argv);
    WebPageBridge::ShowStartupError(message);
}

int WizardApplicationMain(int argc, char** argv) {
    if (OpenedWindowSystem(&argc, &argv) == nullptr) {
        QLM_Logger_Log("%s: %s: No display is available for the graphical wizard; use --mode=silent without one\n",
                       "QLM", "_info_");
        std::fprintf(stderr, "Quarnix: no display is available for the graphical wizard "
                             "(set DISPLAY, or use --mode=silent)\n");
        std::fflush(stderr);
        return AppExitCodes::exitNoDisplay;
    }
    SetDHTMLAlertControllerFactory(&MakeAlertController);

    // What the application's main window description makes: the wizard's controller, then
    // its awakening; the application loop takes over from there.
    UPDWizardController* controller = new UPDWizardController(*gWindowSystem);
    controller->awakeFromNib();
    gWindowSystem->RunApplication([controller] { controller->applicationDidFinishLaunching(); },
                                  [controller] {
                                      controller->applicationWillTerminate();
                                      delete controller;
                                  });
    std::abort();  // the application loop ends the process itself
}
