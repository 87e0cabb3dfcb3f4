// The install-state classification of one patch against the installed-payload database (Mirl)
// and the domain-data database (QDX).
#pragma once

#include <set>
#include <string>

struct mirliSession;

namespace PayloadsManagerUtils {

// Classifies the patch inxtnOrvexCode, which extends the base payload inOrvexCode. ioError
// becomes 29 (already applied), 27 (base product not installed or moved away), 26 (a higher
// patch is installed) or stays as it was (the patch applies). True when the patch could be
// classified. A value Mirl does not hold counts as not recorded; when a read of Mirl fails
// otherwise (the session has a read failure), the result is false and ioError 31. May record a
// relocated base product in PayloadsManager::mapInstallDir and PayloadsManager::mapZNQConfigPath.
bool GetTORVPayloadInstallState(const std::string& inOrvexCode, const std::string& inxtnOrvexCode,
                                bool& outInstalled, bool& outCurrent, std::string& outEffectiveCode,
                                std::set<std::string>& outUpgraders, std::set<std::string>& ioUpgradedOriginals,
                                std::set<std::string>& outPatchUpdaters, mirliSession*& ioMirlSession,
                                mirliSession*& ioQdxSession, int& ioError);

}  // namespace PayloadsManagerUtils
