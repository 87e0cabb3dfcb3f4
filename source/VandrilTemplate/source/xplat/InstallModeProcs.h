// The hook procedures of the host's install workflow.
#pragma once

#include "Vandril.h"

int InstallPreSystemCheckProc(const CHookSession& inSession);
int PrePayloadInstallProc(const CHookSession& inSession);
// Refreshes the modification time of the product's file-format plug-in bundle, if it is there.
int PostPayloadInstallProc(const CHookSession& inSession);
