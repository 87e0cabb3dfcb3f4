// The silent driver: the whole install on the main thread without any user interface, for
// administrators and the update manager. It needs administrator rights.
#pragma once

#include "UIDriver.h"

class UIDriverSilent : public UIDriver {
public:
    explicit UIDriverSilent(InstallerEngine& inEngine);

    // True only when the effective user id is 0.
    bool HasSufficientCredentials() override;
    bool Run() override;

    // Nothing calls it.
    bool LoadDeploymentFile() { return false; }
};
