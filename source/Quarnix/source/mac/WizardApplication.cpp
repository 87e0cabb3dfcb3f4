#include "WizardApplication.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "DHTMLAlertController.h"
#include "InstallerEngine.h"
#include "Platform/WindowSystem.h"
#include "QLMLogger.h"
#include "QVRDHTMLAlertController.h"
#include "RunEnd.h"
#include "UIDriverFullGUI.h"
#include "UPDWizardController.h"
#include "WebPageBridge.h"

namespace {

// The window system of the run; it lives as long as the process, as the application does.
Platform::WindowSystem* gWindowSystem = nullptr;

DHTMLAlertController* MakeAlertController() { return new QVRDHTMLAlertController(*gWindowSystem); }

// The window system on the display, opened once for the process, with displayLost as what ends
// the process should the display be lost from its opening on; null without a display.
Platform::WindowSystem* OpenedWindowSystem(int* argc, char*** argv, std::function<int()> displayLost) {
    if (gWindowSystem != nullptr) {
        gWindowSystem->SetDisplayLostHandler(std::move(displayLost));
        return gWindowSystem;
    }
    Platform::DisplayStatus status = Platform::DisplayStatus::kNoDisplay;
    std::unique_ptr<Platform::WindowSystem> windowSystem =
        Platform::OpenWindowSystem(argc, argv, std::move(displayLost), &status);
    if (status == Platform::DisplayStatus::kReady && windowSystem) gWindowSystem = windowSystem.release();
    return gWindowSystem;
}

// A display lost before the wizard's controller answers for it (while it opens, say): no task
// has started, so the run ends as a wizard closed before its install.
int EndBeforeTheWizard() {
    UPDWizardController::LogDisplayLost();
    QLM_Logger_Log("%s: %s: Ending the application with exit code %d\n", "QLM", "_info_", AppExitCodes::exitSuccess);
    return AppExitCodes::exitSuccess;
}

}  // namespace

void WizardApplicationStartupAlert(int argc, char** argv, const std::string& message, int exitCode) {
    // The alert cannot be answered once the display is gone, and the process cannot go back to
    // where it was shown: the run ends there as it does once the alert is answered.
    auto endTheRun = [exitCode] {
        UPDWizardController::LogDisplayLost();
        InstallerEngine* engine = UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine;
        return engine != nullptr ? RunEnd::EndFromInsideMain(*engine, exitCode) : exitCode;
    };
    // Opening the window system makes the alert a dialog; without a display it is the line alone.
    OpenedWindowSystem(&argc, &argv, endTheRun);
    WebPageBridge::ShowStartupError(message);
}

int WizardApplicationMain(int argc, char** argv) {
    if (OpenedWindowSystem(&argc, &argv, &EndBeforeTheWizard) == nullptr) {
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
