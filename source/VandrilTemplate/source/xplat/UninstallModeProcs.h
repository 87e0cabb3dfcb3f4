// The hook procedures of the host's uninstall workflow, and two unused TMP helpers.
#pragma once

#include "Vandril.h"

int UninstallPreSystemCheckProc(const CHookSession& inSession);
// Lets the patch's "uninstallpatch.data", lying beside the plug-in, prepare the forced uninstall
// of the payload named by "OrvexCode" in the session "sessionID".
int PrePayloadUninstallProc(const CHookSession& inSession);
int PostPayloadUninstallProc(const CHookSession& inSession);

void SetTMPEnvironmentVariable();
void ResetTMPEnvironmentVariable();
