// The custom-hook interface between the installer host and the Vandril plug-in: the property map,
// the modes, the per-call session record and the three entry points the host looks up by name.
#pragma once

#include <cstdint>
#include <cstring>

#define VANDRIL_EXPORT __attribute__((visibility("default")))

extern "C" {

// One entry of the host's property map. The map is an array ended by an entry whose name is null;
// names and values belong to the host.
struct CustomHookProperty {
    const char* mName;
    const char* mValue;
};

// The host's message callback; its result is ignored. A session may hold none.
typedef int (*CustomHookMessageFn)(const char* inMessage);

// Where in its workflow the host calls: 0 before its system check, 1 before a payload's own
// work, 2 after it.
typedef int EntryMode;
// Which workflow the host runs: 0 install, 1 reinstall, 2 uninstall.
typedef int InstallMode;

}  // extern "C"

namespace CustomHookModes {
constexpr EntryMode kPreSystemCheck = 0;
constexpr EntryMode kPrePayload = 1;
constexpr EntryMode kPostPayload = 2;

constexpr InstallMode kInstall = 0;
constexpr InstallMode kReinstall = 1;
constexpr InstallMode kUninstall = 2;
}  // namespace CustomHookModes

// The arguments of one QSInstallerCustomHookProc call, built on the stack for that call and handed
// to the mode procedure.
struct CHookSession {
    const CustomHookProperty* mProperties;  // may be null
    EntryMode mEntryMode;
    InstallMode mInstallMode;
    uint32_t mReserved;                     // stored, never read
    CustomHookMessageFn mMessageFn;         // may be null: then no message goes anywhere

    // Finds the first property named exactly inName (case matters) and stores its value.
    // False, with a message, for a null name, a null out pointer or a missing map; false without
    // one when no entry has that name.
    bool GetPropetyValue(const char* inName, const char** outValue) const {
        auto send = [this](const char* text) {
            if (mMessageFn != nullptr) mMessageFn(text);
        };
        if (inName == nullptr) {
            send("NULL pointer passed as property name.");
            return false;
        }
        if (outValue == nullptr) {
            send("NULL pointer passed for property name.");
            return false;
        }
        if (mProperties == nullptr) {
            send("Property map is not initialized.");
            return false;
        }
        for (const CustomHookProperty* entry = mProperties; entry->mName != nullptr; ++entry) {
            if (std::strcmp(entry->mName, inName) == 0) {
                *outValue = entry->mValue;
                return true;
            }
        }
        return false;
    }
};

extern "C" {

// Session start and end: the plug-in reads none of the arguments and answers 0.
VANDRIL_EXPORT int QSInstallerCustomHookInitSession(const CustomHookProperty* inProperties,
                                                    CustomHookMessageFn inMessageFn);
VANDRIL_EXPORT int QSInstallerCustomHookCloseSession(const CustomHookProperty* inProperties,
                                                     CustomHookMessageFn inMessageFn);

// One hook call: the mode procedure's result, 3 for an unsupported install mode, 4 for an
// unsupported entry mode (the install mode is checked first).
VANDRIL_EXPORT int QSInstallerCustomHookProc(const CustomHookProperty* inProperties,
                                             EntryMode inEntryMode, InstallMode inInstallMode,
                                             uint32_t inReserved, CustomHookMessageFn inMessageFn);

// The entry points as the host finds them with its loader.
typedef int (*QSInstallerCustomHookSessionFn)(const CustomHookProperty*, CustomHookMessageFn);
typedef int (*QSInstallerCustomHookProcFn)(const CustomHookProperty*, EntryMode, InstallMode,
                                           uint32_t, CustomHookMessageFn);

}  // extern "C"
