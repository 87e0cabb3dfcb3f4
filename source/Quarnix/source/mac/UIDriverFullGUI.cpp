#include "UIDriverFullGUI.h"

#include <cstdio>

#include "AuthExec.h"
#include "InstallerEngine.h"
#include "QLMLogger.h"

InstallerEngine* UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine = nullptr;
AuthExec* UIDriverFullGUI::UIDriverFullGUIData::sAuthExec = nullptr;
bool UIDriverFullGUI::UIDriverFullGUIData::sGUIInitialized = false;

UIDriverFullGUI::UIDriverFullGUIData::~UIDriverFullGUIData() {
    delete sAuthExec;
    sAuthExec = nullptr;
}

UIDriverFullGUI::UIDriverFullGUI(InstallerEngine& inEngine)
    : UIDriver(inEngine), mData(new UIDriverFullGUIData) {
    UIDriverFullGUIData::sAuthExec = nullptr;
    UIDriverFullGUIData::sInstallerEngine = &inEngine;
    UIDriverFullGUIData::sGUIInitialized = false;
}

UIDriverFullGUI::~UIDriverFullGUI() {}

bool UIDriverFullGUI::Run() {
    // This build has no window system to host the wizard: the graphical run fails at once, as
    // a run in a mode the program cannot carry out.
    QLM_Logger_Log("%s: %s: The graphical wizard is not available in this build; use --mode=silent\n", "QLM",
                   "_info_");
    std::fprintf(stderr, "Quarnix: the graphical wizard is not available in this build; use --mode=silent\n");
    mExitCode = AppExitCodes::exitUnknownMode;
    return false;
}
