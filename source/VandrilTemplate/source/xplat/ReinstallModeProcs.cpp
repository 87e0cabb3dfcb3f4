/*
 * Each reinstall step only sends its own name to the host's message callback, when there is one,
 * and answers 0, changing nothing.
 */
#include "ReinstallModeProcs.h"

#include "HookMessage.h"

int ReinstallPreSystemCheckProc(const CHookSession& inSession) {
    SendHookMessage(inSession, "In ReinstallPreSystemCheckProc");
    return 0;
}

int PrePayloadReinstallProc(const CHookSession& inSession) {
    SendHookMessage(inSession, "In PrePayloadReinstallProc");
    return 0;
}

int PostPayloadReinstallProc(const CHookSession& inSession) {
    SendHookMessage(inSession, "In PostPayloadReinstallProc");
    return 0;
}
