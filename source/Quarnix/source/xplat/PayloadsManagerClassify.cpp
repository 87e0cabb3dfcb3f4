// The install-state classification of a patch (update available, already applied, higher patch
// installed, base product not installed) and the engine's status lists built from it.
#include "PayloadsManagerClassify.h"

#include "PayloadsManager.h"

namespace PayloadsManagerUtils {

bool GetTORVPayloadInstallState(const std::string&, const std::string&, bool&, bool&, std::string&,
                                std::set<std::string>&, std::set<std::string>&, std::set<std::string>&,
                                mirliSession*&, mirliSession*&, int&) {
    return false;
}

}  // namespace PayloadsManagerUtils

bool PayloadsManager::GetUpdatesList(std::map<std::string, std::string>&) const { return false; }
bool PayloadsManager::GetAlreadyUpdatedList(std::map<std::string, std::string>&) const { return false; }
bool PayloadsManager::GetHigherUpdateDetectedList(std::map<std::string, std::string>&) const { return false; }
bool PayloadsManager::GetParentNotInstalledUpdatedList(std::map<std::string, std::string>&) const { return false; }
bool PayloadsManager::GetSuccessfulPayloads(std::map<std::string, std::string>&) const { return false; }
bool PayloadsManager::GetFailedPayloads(std::map<std::string, std::string>&) const { return false; }
