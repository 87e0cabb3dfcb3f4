#include "UIDriver.h"

#include "ErrorCodes.h"
#include "InstallerEngine.h"
#include "mirl.h"

int UIDriver::EngineCreationFailureCode() {
    mirliSession* session = nullptr;
    if (mirlOpenSessionNoCreate(&session) != 0) return ErrorCodes::kNoInstallerSession;
    mirlCloseSession(session);
    return AppExitCodes::exitException;
}
