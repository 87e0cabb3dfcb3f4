// PayloadsManager: preparation of the launch queue and the launches of the installer host.
#include "PayloadsManager.h"

int PayloadsManager::InstallPayload(InstallerEngine*, bool, bool) { return 0; }

int PayloadsManager::ProcessPayloads(InstallerEngine*, std::map<std::string, int>&) { return 0; }

int PayloadsManager::LaunchMainSetupAndInstallPatch(std::string, std::string, mirliSession*&, std::string,
                                                    FileSystemPath, FileSystemPath, FileSystemPath,
                                                    unsigned long long, std::string, int, int, FileSystemPath) {
    return 0;
}

void PayloadsManager::UpdateInstallDirInMirlIfNeeded(mirliSession*, std::string) {}
