// PayloadsManager: the pre-install checks (installer locks, conflicting applications, disk space).
#include "PayloadsManager.h"

bool PayloadsManager::AcquireSetupLock() { return true; }

bool PayloadsManager::IsConflictingProcess(std::vector<PayloadProxy::CONPROCESS>&, std::string&, std::string&) {
    return false;
}

bool PayloadsManager::ImplGetRunningApplicationNamePairs(std::vector<std::pair<std::string, std::string> >& out) {
    out.clear();
    return false;
}

bool PayloadsManager::IsDiskSpaceAvailable(FileSystemPath&, unsigned long long) { return true; }

bool PayloadsManager::GetDiskSpaceIfNeeded(std::string&, std::string&) { return false; }
