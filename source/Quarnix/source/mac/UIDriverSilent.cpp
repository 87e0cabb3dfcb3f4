#include "UIDriverSilent.h"

#include <unistd.h>

#include "InstallerEngine.h"

UIDriverSilent::UIDriverSilent(InstallerEngine& inEngine) : UIDriver(inEngine) {}

bool UIDriverSilent::HasSufficientCredentials() { return geteuid() == 0; }

bool UIDriverSilent::Run() {
    // Without a payload engine there is nothing to install; the exit code is left as it is.
    if (mEngine.GetPayloadsManager() == nullptr) return false;
    return false;
}
