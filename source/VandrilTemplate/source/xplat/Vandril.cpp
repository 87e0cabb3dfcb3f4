/*
 * Exports the C entry points the host calls and routes each hook call to one procedure.
 * QSInstallerCustomHookProc packs its arguments into a session on the stack, checks both modes,
 * then calls through a table indexed by them. Opening and closing a session do nothing, so no
 * state passes from one call to the next.
 */
#include "Vandril.h"

#include "HookMessage.h"
#include "InstallModeProcs.h"
#include "ReinstallModeProcs.h"
#include "UninstallModeProcs.h"

namespace {

typedef int (*ModeProc)(const CHookSession&);

constexpr int kModeCount = 3;

// Rows by install mode, columns by entry mode.
const ModeProc kModeProcs[kModeCount][kModeCount] = {
    {InstallPreSystemCheckProc, PrePayloadInstallProc, PostPayloadInstallProc},
    {ReinstallPreSystemCheckProc, PrePayloadReinstallProc, PostPayloadReinstallProc},
    {UninstallPreSystemCheckProc, PrePayloadUninstallProc, PostPayloadUninstallProc},
};

// The install mode is tested first, so a call with both modes out of range gets 3, not 4.
constexpr int kUnsupportedInstallMode = 3;
constexpr int kUnsupportedEntryMode = 4;

bool IsSupportedMode(int inMode) { return inMode >= 0 && inMode < kModeCount; }

}  // namespace

extern "C" {

VANDRIL_EXPORT int QSInstallerCustomHookInitSession(const CustomHookProperty*, CustomHookMessageFn) {
    return 0;
}

VANDRIL_EXPORT int QSInstallerCustomHookCloseSession(const CustomHookProperty*, CustomHookMessageFn) {
    return 0;
}

VANDRIL_EXPORT int QSInstallerCustomHookProc(const CustomHookProperty* inProperties,
                                             EntryMode inEntryMode, InstallMode inInstallMode,
                                             uint32_t inReserved, CustomHookMessageFn inMessageFn) {
    // The host is C: nothing may unwind into it. A procedure answers 0 whatever happens inside.
    try {
        const CHookSession session{inProperties, inEntryMode, inInstallMode, inReserved,
                                   inMessageFn};
        if (!IsSupportedMode(inInstallMode)) {
            SendHookMessage(session, "Unsupported install mode specified.");
            return kUnsupportedInstallMode;
        }
        if (!IsSupportedMode(inEntryMode)) {
            SendHookMessage(session, "Unsupported entry mode specified.");
            return kUnsupportedEntryMode;
        }
        // Both indexes must have passed the range checks, as the table lookup has none. Install
        // mode 2 with entry mode 1 runs PrePayloadUninstallProc.
        return kModeProcs[inInstallMode][inEntryMode](session);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
