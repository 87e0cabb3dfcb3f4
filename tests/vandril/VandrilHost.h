// A test installer host: copies the plug-in into a folder of its own, loads it by absolute path
// and calls its entry points with a callback that records every message.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vandril.h"

namespace vandriltest {

// The messages the plug-in sent during the current test, in order.
std::vector<std::string>& RecordedMessages();
int RecordMessage(const char* inMessage);

class VandrilHost {
public:
    // Copies the plug-in into pluginFolder() (and the recording data library beside it when
    // withUninstallData), then loads it from there.
    explicit VandrilHost(bool withUninstallData);
    ~VandrilHost();
    VandrilHost(const VandrilHost&) = delete;
    VandrilHost& operator=(const VandrilHost&) = delete;

    const std::string& pluginFolder() const { return mFolder.path(); }
    std::string recordFile() const { return mFolder / "calls.txt"; }
    // The lines the data library recorded, "" when it was never called.
    std::string RecordedCalls() const;

    int Proc(const CustomHookProperty* properties, EntryMode entryMode, InstallMode installMode,
             CustomHookMessageFn messageFn = RecordMessage) const;
    int InitSession() const;
    int CloseSession() const;

private:
    testsupport::TempDir mFolder;
    void* mHandle = nullptr;
    QSInstallerCustomHookProcFn mProc = nullptr;
    QSInstallerCustomHookSessionFn mInit = nullptr;
    QSInstallerCustomHookSessionFn mClose = nullptr;
};

// Loads a copy of the plug-in and returns the loader's handle (absolute or relative name as given).
void* LoadPlugin(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

}  // namespace vandriltest
