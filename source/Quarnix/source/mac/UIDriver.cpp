#include "UIDriver.h"

#include "InstallerEngine.h"
#include "mirl.h"

int UIDriver::EngineCreationFailureCode() {
    mirliSession* session = nullptr;
    if (mirlOpenSessionNoCreate(&session) != 0) return 12;
    mirlCloseSession(session);
    return AppExitCodes::exitException;
}
