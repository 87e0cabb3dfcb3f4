/*
 * Gives the drivers an exit code for runs that stop before installing anything.
 */
#include "UIDriver.h"

#include <cstdio>
#include <string>

#include "ErrorCodes.h"
#include "InstallerEngine.h"
#include "Platform/Settings.h"
#include "mirl.h"

int UIDriver::EngineCreationFailureCode() {
    mirliSession* session = nullptr;
    // Opened only as a probe, so a session is closed at once.
    if (mirlOpenSessionNoCreate(&session) != 0) return ErrorCodes::kNoInstallerSession;
    mirlCloseSession(session);
    return AppExitCodes::exitException;
}

bool UIDriver::RootTmpIsReady() {
    std::string error;
    if (Platform::PrepareRootTmp(&error)) return true;
    std::fprintf(stderr, "Quarnix: %s\n", error.c_str());
    // Set here because both Run methods then return false without setting a code.
    mExitCode = AppExitCodes::exitException;
    return false;
}
