// PayloadsManager: the patch runtime copy and the uninstall-script correction.
#include "PayloadsManager.h"

void PayloadsManager::PatchRuntime(FileSystemPath&, FileSystemPath&) {}

bool PayloadsManager::LoadAndUpdateUninstallScript(FileSystemPath) { return false; }

bool PayloadsManager::FixInstallSymlinkInstructionInPrevPatchUS(std::vector<std::string>) { return false; }
