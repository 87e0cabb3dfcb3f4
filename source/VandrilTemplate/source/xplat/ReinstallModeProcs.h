// The hook procedures of the host's reinstall workflow.
#pragma once

#include "Vandril.h"

int ReinstallPreSystemCheckProc(const CHookSession& inSession);
int PrePayloadReinstallProc(const CHookSession& inSession);
int PostPayloadReinstallProc(const CHookSession& inSession);
