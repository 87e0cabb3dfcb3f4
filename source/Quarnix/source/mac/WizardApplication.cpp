#include "WizardApplication.h"

#include <cstdio>
#include <memory>

#include "InstallerEngine.h"
#include "Platform/WindowSystem.h"
#include "QLMLogger.h"

int WizardApplicationMain(int argc, char** argv) {
    Platform::DisplayStatus status = Platform::DisplayStatus::kNoDisplay;
    std::unique_ptr<Platform::WindowSystem> windowSystem = Platform::OpenWindowSystem(&argc, &argv, &status);
    if (status != Platform::DisplayStatus::kReady || !windowSystem) {
        QLM_Logger_Log("%s: %s: No display is available for the graphical wizard; use --mode=silent without one\n",
                       "QLM", "_info_");
        std::fprintf(stderr, "Quarnix: no display is available for the graphical wizard "
                             "(set DISPLAY, or use --mode=silent)\n");
        std::fflush(stderr);
        return AppExitCodes::exitNoDisplay;
    }
    // The wizard's window controllers come with the publishers they serve.
    QLM_Logger_Log("%s: %s: The graphical wizard is not available in this build; use --mode=silent\n", "QLM",
                   "_info_");
    std::fprintf(stderr, "Quarnix: the graphical wizard is not available in this build; use --mode=silent\n");
    return AppExitCodes::exitUnknownMode;
}
