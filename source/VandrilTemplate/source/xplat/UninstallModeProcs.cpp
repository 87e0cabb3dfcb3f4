#include "UninstallModeProcs.h"

#include <dlfcn.h>
#include <libgen.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "HookMessage.h"

namespace {

const char* const kUninstallDataName = "uninstallpatch.data";
const char* const kPrepareFunctionName = "PrepareForForcedUninstall";

typedef int (*PrepareForForcedUninstallFn)(const char* inSessionID, const char* inOrvexCode);

// The folder of the plug-in's own file, from the loader's record of the image that holds this
// code. False when the loader names no image or only a relative one: the plug-in then cannot
// tell where it lies and must not guess (the host's working directory is no substitute).
bool FindPluginFolder(std::string& outFolder) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PrePayloadUninstallProc), &info) == 0) return false;
    if (info.dli_fname == nullptr || info.dli_fname[0] != '/') return false;
    std::vector<char> path(info.dli_fname, info.dli_fname + std::strlen(info.dli_fname) + 1);
    outFolder = dirname(path.data());
    return !outFolder.empty();
}

// Closes the data library however the call into it ends.
class LoadedLibrary {
public:
    explicit LoadedLibrary(void* inHandle) : mHandle(inHandle) {}
    ~LoadedLibrary() {
        if (mHandle != nullptr) dlclose(mHandle);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    void* Handle() const { return mHandle; }

private:
    void* mHandle;
};

}  // namespace

int UninstallPreSystemCheckProc(const CHookSession& inSession) {
    SendHookMessage(inSession, "In UninstallPreSystemCheckProc");
    return 0;
}

int PrePayloadUninstallProc(const CHookSession& inSession) {
    SendHookMessage(inSession, "In PrePayloadUninstallProc");

    const char* sessionID = nullptr;
    const char* orvexCode = nullptr;
    const bool hasSessionID = inSession.GetPropetyValue("sessionID", &sessionID);
    const bool hasOrvexCode = inSession.GetPropetyValue("OrvexCode", &orvexCode);
    if (!hasSessionID || !hasOrvexCode || sessionID == nullptr || orvexCode == nullptr) return 0;

    std::string folder;
    if (!FindPluginFolder(folder)) return 0;
    const std::string dataPath = folder + "/" + kUninstallDataName;

    struct stat status;
    if (stat(dataPath.c_str(), &status) != 0) return 0;
    LoadedLibrary library(dlopen(dataPath.c_str(), RTLD_LAZY | RTLD_LOCAL));
    if (library.Handle() == nullptr) return 0;
    auto prepare =
        reinterpret_cast<PrepareForForcedUninstallFn>(dlsym(library.Handle(), kPrepareFunctionName));
    if (prepare != nullptr) prepare(sessionID, orvexCode);
    return 0;
}

int PostPayloadUninstallProc(const CHookSession& inSession) {
    SendHookMessage(inSession, "In PostPayloadUninstallProc");
    return 0;
}

void SetTMPEnvironmentVariable() {}

void ResetTMPEnvironmentVariable() {}
