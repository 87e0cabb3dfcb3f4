/*
 * Loads a private copy of the plug-in, forwards calls to its three entry points and collects the
 * results by two routes. Messages arrive through a callback in one process-wide list, while calls
 * to the data library land in a text file named by an environment variable. Building a host sets
 * that variable and clears the list, so it must come before the calls a test wants to observe.
 */
#include "VandrilHost.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace vandriltest {

std::vector<std::string>& RecordedMessages() {
    static std::vector<std::string> messages;
    return messages;
}

int RecordMessage(const char* inMessage) {
    RecordedMessages().push_back(inMessage);
    return 0;
}

void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

void* LoadPlugin(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    return handle;
}

VandrilHost::VandrilHost(bool withUninstallData) : mFolder("vandril-host") {
    CopyFile(VANDRIL_LIBRARY_PATH, mFolder / "libVandril.so");
    if (withUninstallData) CopyFile(VANDRIL_UNINSTALL_DATA_PATH, mFolder / "uninstallpatch.data");
    // Set before any hook can run, and overwriting, so that each new host directs the records into
    // its own folder.
    setenv("VANDRIL_TEST_RECORD_FILE", recordFile().c_str(), 1);
    RecordedMessages().clear();
    mHandle = LoadPlugin(mFolder / "libVandril.so");
    mProc = reinterpret_cast<QSInstallerCustomHookProcFn>(dlsym(mHandle, "QSInstallerCustomHookProc"));
    mInit = reinterpret_cast<QSInstallerCustomHookSessionFn>(
        dlsym(mHandle, "QSInstallerCustomHookInitSession"));
    mClose = reinterpret_cast<QSInstallerCustomHookSessionFn>(
        dlsym(mHandle, "QSInstallerCustomHookCloseSession"));
    if (mProc == nullptr || mInit == nullptr || mClose == nullptr)
        throw std::runtime_error("entry point missing");
}

// The body runs before the members are destroyed, so the library is closed while its folder object
// still exists.
VandrilHost::~VandrilHost() { dlclose(mHandle); }

std::string VandrilHost::RecordedCalls() const {
    if (!std::filesystem::exists(recordFile())) return "";
    return testsupport::ReadFile(recordFile());
}

int VandrilHost::Proc(const CustomHookProperty* properties, EntryMode entryMode,
                      InstallMode installMode, CustomHookMessageFn messageFn) const {
    return mProc(properties, entryMode, installMode, 0x5EEDu, messageFn);
}

int VandrilHost::InitSession() const { return mInit(nullptr, RecordMessage); }

int VandrilHost::CloseSession() const { return mClose(nullptr, RecordMessage); }

}  // namespace vandriltest
