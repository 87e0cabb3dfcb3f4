// The install-state classification of a patch (update available, already applied, higher patch
// installed, base product not installed) and the engine's status lists built from it.
#include "PayloadsManagerClassify.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "ErrorCodes.h"
#include "FileSystemUtils.h"
#include "MIRLQueryUtilities.h"
#include "PayloadIteration.h"
#include "PayloadProxyFileConstants.h"
#include "PayloadsManager.h"
#include "QLMLogger.h"
#include "TORVConstants.h"
#include "TessalConstants.h"
#include "mirl.h"

namespace {

const int kSharedConfigDomain = 1;         // QDX: the products' shared configuration paths
const std::string kConfigPathKey = TORVConstants::kMIRLPropZNQConfigPath;


// The collections in which the payload is installed; the query's result code.
int InstalledCollections(mirliSession* session, const std::string& code, std::vector<std::string>& out) {
    out.clear();
    const char** list = nullptr;
    int rc = mirlGetPayloadCollections(session, kMirlInstallStateInstalled, code.c_str(), &list);
    if (rc == mirlOK && list != nullptr)
        for (size_t i = 0; list[i] != nullptr; ++i) out.push_back(list[i]);
    return rc;
}

bool IsInstalledInCollection(mirliSession* session, const std::string& collection, const std::string& code) {
    const char** list = nullptr;
    if (mirlGetCollectionPayloads(session, kMirlInstallStateInstalled, collection.c_str(), &list) != mirlOK ||
        list == nullptr)
        return false;
    for (size_t i = 0; list[i] != nullptr; ++i)
        if (code == list[i]) return true;
    return false;
}

bool IsUsablePath(const std::string& text) {
    return FileSystemUtils::ValidateUTF8FullPathString(text) == FileSystemUtils::kPathValid;
}

void LogUnusablePath(const char* what, const std::string& code, const std::string& value) {
    QLM_Logger_Log("%s: %s: Ignoring %s of %s: \"%s\" is not a valid path\n", "QLM", "_info_", what, code.c_str(),
                   value.c_str());
}

// A value of a payload's data; false when it is not recorded.
bool ReadPayloadData(mirliSession* session, const std::string& code, int domain, const std::string& key,
                     std::string& out) {
    const char* value = nullptr;
    if (mirlGetPayloadData(session, code.c_str(), domain, key.c_str(), &value) != mirlOK || value == nullptr)
        return false;
    out = value;
    return true;
}

// A path value of a payload's data. A value that is no valid absolute path (a stored NULL reads
// as an empty text) counts as not recorded.
bool ReadPayloadPath(mirliSession* session, const std::string& code, int domain, const std::string& key,
                     std::string& out) {
    if (!ReadPayloadData(session, code, domain, key, out)) return false;
    if (IsUsablePath(out)) return true;
    LogUnusablePath(key.c_str(), code, out);
    return false;
}

// The configuration path that QDX records for a product, under the same rule for paths.
bool ReadSharedConfigPath(mirliSession* qdx, const std::string& code, std::string& out) {
    const char* value = nullptr;
    if (qdxGetDomainData(qdx, kSharedConfigDomain, code.c_str(), kConfigPathKey.c_str(), &value) != mirlOK ||
        value == nullptr)
        return false;
    out = value;
    if (IsUsablePath(out)) return true;
    LogUnusablePath(kConfigPathKey.c_str(), code, out);
    return false;
}

bool PathExists(const std::string& path) { return FileSystemUtils::Exists(FileSystemPath(path)); }

// The installed payload of the product, found among the proxy files of its installation source:
// the last payload of sourceFolder/payloads whose family and satisfied product match.
bool FindInstalledProductPayload(const std::string& sourceFolder, const std::string& family,
                                 const std::string& product, std::string& outCode) {
    FileSystemPath payloadsFolder(sourceFolder);
    payloadsFolder.AppendUTF8Segment("payloads");
    std::vector<FileSystemPath> entries;
    if (!FileSystemUtils::ChildrenForDirectory(payloadsFolder, entries)) return false;
    bool found = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        bool isFolder = false;
        if (!FileSystemUtils::IsDirectory(entries[i], isFolder) || !isFolder) continue;
        FileSystemPath proxyPath(entries[i]);
        proxyPath.AppendUTF8Segment(entries[i].NameAsUTF8String() + PayloadIteration::kProxyFileExtension);
        if (!FileSystemUtils::Exists(proxyPath)) continue;
        PayloadProxy::DataStore record;
        if (!record.Load(proxyPath)) continue;
        if (record.family == family && record.satisfiesProductName == product) {
            outCode = record.orvexCode;
            found = true;
        }
    }
    return found;
}

// The base product was moved when the configuration path QDX holds now (current) no longer
// starts with the install folder recorded at install time. The new install folder is what
// precedes the recorded path's tail in the current one; it is recorded only when it is a usable
// absolute path that differs from the recorded one.
void RecordRelocation(mirliSession* mirl, const std::string& patchBaseCode, const std::string& baseCode,
                      const std::string& installedCode, const std::string& current) {
    std::string recordedDir;
    std::string recordedConfig;
    if (!ReadPayloadPath(mirl, installedCode, kMirlDomainInstall, TessalConstants::kPropINSTALLDIR, recordedDir) ||
        !ReadPayloadPath(mirl, installedCode, kMirlDomainInstall, kConfigPathKey, recordedConfig))
        return;
    if (recordedConfig.find(recordedDir) == std::string::npos) return;
    std::string suffix = recordedConfig.substr(std::min(recordedDir.size(), recordedConfig.size()));
    std::string::size_type at = current.find(suffix);
    if (at == std::string::npos) return;
    std::string newDir = current.substr(0, at);
    if (newDir == recordedDir) return;
    if (newDir.empty() || !IsUsablePath(newDir)) {
        QLM_Logger_Log("%s: %s: Ignoring relocation of %s: \"%s\" is not a valid install folder\n", "QLM", "_info_",
                       installedCode.c_str(), newDir.c_str());
        return;
    }
    PayloadsManager::mapInstallDir.insert(std::make_pair(baseCode, newDir));
    PayloadsManager::mapInstallDir.insert(std::make_pair(installedCode, newDir));
    PayloadsManager::mapZNQConfigPath.insert(std::make_pair(installedCode, current));
    // The launch knows only the patch's base product code, which need not be either of these.
    std::set<std::string>& codes = PayloadsManager::mapRelocatedCodes[patchBaseCode];
    codes.insert(baseCode);
    codes.insert(installedCode);
}

// Phase 1: the patch counts as applied when it is installed in every collection of its base.
void CheckAlreadyApplied(mirliSession* mirl, const std::string& baseCode, const std::string& patchCode,
                         int& ioError) {
    std::vector<std::string> patchCollections;
    if (InstalledCollections(mirl, patchCode, patchCollections) != mirlOK) return;
    std::vector<std::string> baseCollections;
    if (InstalledCollections(mirl, baseCode, baseCollections) != mirlOK || baseCollections.size() == 1) {
        ioError = ErrorCodes::kAlreadyInstalled;
        return;
    }
    for (size_t i = 0; i < baseCollections.size(); ++i)
        if (!IsInstalledInCollection(mirl, baseCollections[i], patchCode)) return;
    ioError = ErrorCodes::kAlreadyInstalled;
}

// Phase 2: whether the base product is still where its configuration says. True when it decided
// the patch (base product missing or moved away).
bool CheckBaseLocation(mirliSession* mirl, mirliSession* qdx, const std::string& baseCode, int& ioError) {
    std::string host;
    MIRLQueryUtilities::GetEffectiveOrvexCodeFromOriginal(mirl, baseCode, host);
    if (host.empty()) host = baseCode;

    std::string configPath;
    if (ReadSharedConfigPath(qdx, host, configPath)) {
        if (PathExists(configPath)) return false;
        ioError = ErrorCodes::kBasePayloadNotInstalled;
        return true;
    }

    std::string sourceFolder;
    std::string family;
    std::string product;
    bool haveSource = ReadPayloadPath(mirl, host, kMirlDomainInstallerData, TORVConstants::kPropSourcePath,
                                      sourceFolder);
    bool haveFamily = ReadPayloadData(mirl, host, kMirlDomainInstallerData,
                                      PayloadProxyFileConstants::kExtensionParentFamily, family);
    bool haveProduct = ReadPayloadData(mirl, host, kMirlDomainInstallerData,
                                       PayloadProxyFileConstants::kExtensionParentProduct, product);
    if (!haveSource || !haveFamily || !haveProduct) {
        mirlPayload record;
        if (mirlGetPayload(mirl, host.c_str(), &record) != mirlOK) {
            ioError = ErrorCodes::kBasePayloadNotInstalled;
            return true;
        }
        return false;
    }

    std::string installedCode;
    if (!FindInstalledProductPayload(sourceFolder, family, product, installedCode)) {
        ioError = ErrorCodes::kBasePayloadNotInstalled;
        return true;
    }

    std::string currentConfig;
    if (!ReadSharedConfigPath(qdx, installedCode, currentConfig)) return false;
    if (!PathExists(currentConfig)) {
        ioError = ErrorCodes::kBasePayloadNotInstalled;
        return true;
    }
    RecordRelocation(mirl, baseCode, host, installedCode, currentConfig);
    return false;
}

}  // namespace

namespace PayloadsManagerUtils {

bool GetTORVPayloadInstallState(const std::string& inOrvexCode, const std::string& inxtnOrvexCode,
                                bool& outInstalled, bool& outCurrent, std::string& outEffectiveCode,
                                std::set<std::string>& outUpgraders, std::set<std::string>& ioUpgradedOriginals,
                                std::set<std::string>& outPatchUpdaters, mirliSession*& ioMirlSession,
                                mirliSession*& ioQdxSession, int& ioError) {
    QLM_Logger_Log("%s: %s: Called GetTORVPayloadInstallState with inOrvexCode: %s, inxtnOrvexCode: %s\n", "QLM",
                   "_info_", inOrvexCode.c_str(), inxtnOrvexCode.c_str());
    outUpgraders.clear();
    mirliSession* mirl = ioMirlSession;
    bool result = false;
    // A read that found nothing counts as a value not recorded; one that failed otherwise means
    // Mirl cannot be read, and then nothing it answered can classify the patch.
    auto finish = [&](bool value) {
        if (mirliSessionReadFailure(mirl) != mirlOK) {
            ioError = ErrorCodes::kMIRLDBError;
            value = false;
        }
        QLM_Logger_Log("%s: %s: Returning from GetTORVPayloadInstallState\n", "QLM", "_info_");
        return value;
    };

    if (!inxtnOrvexCode.empty()) CheckAlreadyApplied(mirl, inOrvexCode, inxtnOrvexCode, ioError);

    if (inOrvexCode.empty()) return finish(false);
    if (ioQdxSession != nullptr && mirl != nullptr)
        result = CheckBaseLocation(mirl, ioQdxSession, inOrvexCode, ioError);

    std::vector<std::string> baseCollections;
    int rc = InstalledCollections(mirl, inOrvexCode, baseCollections);
    if (rc == mirlOK) {
        outInstalled = true;
        if (!MIRLQueryUtilities::GetEffectiveOrvexCodeFromOriginal(mirl, inOrvexCode, outEffectiveCode))
            return finish(result);
        outCurrent = (outEffectiveCode == inOrvexCode);
        MIRLQueryUtilities::GetAllInstalledPayloadsThatUpgradePackage(mirl, inOrvexCode, outUpgraders);
        MIRLQueryUtilities::GetInstalledPatches(mirl, inxtnOrvexCode, outPatchUpdaters);
        if (ioError == 0 && !outPatchUpdaters.empty()) ioError = ErrorCodes::kHigherPatchInstalled;
        if (!outCurrent) ioError = ErrorCodes::kBasePayloadNotInstalled;
        return finish(true);
    }
    if (rc != mirlErrNotFound) return finish(result);

    // The base payload is not installed itself: it may stand for installed originals that were
    // upgraded to it.
    std::map<std::string, std::string> upgrades;
    if (MIRLQueryUtilities::GetUpgradedPayloadsMap(mirl, upgrades)) {
        bool found = false;
        for (std::map<std::string, std::string>::const_iterator it = upgrades.begin(); it != upgrades.end(); ++it) {
            if (it->second != inOrvexCode) continue;
            std::vector<std::string> originalCollections;
            if (InstalledCollections(mirl, it->first, originalCollections) != mirlOK) continue;
            if (!found) {
                outInstalled = true;
                outCurrent = true;
                outEffectiveCode = inOrvexCode;
                result = true;
                found = true;
            }
            ioUpgradedOriginals.insert(it->first);
        }
        if (found) return finish(true);
    }

    outCurrent = false;
    outInstalled = false;
    outEffectiveCode = inOrvexCode;
    MIRLQueryUtilities::GetAllInstalledPayloadsThatUpgradePackage(mirl, inOrvexCode, outUpgraders);
    if (outUpgraders.empty()) {
        ioError = ErrorCodes::kBasePayloadNotInstalled;
    } else if (MIRLQueryUtilities::GetEffectiveOrvexCodeFromOriginal(mirl, *outUpgraders.begin(),
                                                                     outEffectiveCode)) {
        if (outEffectiveCode != inOrvexCode) ioError = ErrorCodes::kHigherPatchInstalled;
    } else {
        outEffectiveCode = inOrvexCode;
    }
    return finish(true);
}

}  // namespace PayloadsManagerUtils

namespace {

enum StatusFlag { kUpdateAvailable, kAlreadyUpdated, kHigherVersionInstalled, kParentNotInstalled };

bool HasFlag(const PayloadAccessor& accessor, StatusFlag flag) {
    switch (flag) {
        case kUpdateAvailable: return accessor.mUpdateAvailable;
        case kAlreadyUpdated: return accessor.mAlreadyUpdated;
        case kHigherVersionInstalled: return accessor.mHigherVersionInstalled;
        case kParentNotInstalled: return accessor.mParentNotInstalled;
    }
    return false;
}

// One status list: every registered patch whose flag is set, with its display name (and, for
// patches without their base product, the base product's name).
bool FillStatusList(const char* getterName, const char* heading, StatusFlag flag,
                    std::map<std::string, std::string>& ioList) {
    QLM_Logger_Log("%s: %s: Called PayloadsManager::%s\n", "QLM", "_info_", getterName);
    QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", heading);
    bool taken = false;
    PayloadsManager* engine = PayloadsManager::Instance();
    if (engine != nullptr) {
        for (PayloadsManager::PayloadMap::const_iterator it = engine->mPayloads.begin();
             it != engine->mPayloads.end(); ++it) {
            const PayloadAccessor& accessor = *it->second;
            if (!HasFlag(accessor, flag)) continue;
            const PayloadProxy::DataStore& proxy = *accessor.mProxyData;
            std::string text = proxy.productName + " " + proxy.productVersion;
            if (flag == kParentNotInstalled) text += " - " + proxy.parentProductName;
            ioList.insert(std::make_pair(it->first, text));
            QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", text.c_str());
            taken = true;
        }
    }
    QLM_Logger_Log("%s: %s: Returning from PayloadsManager::%s\n", "QLM", "_info_", getterName);
    return taken;
}

bool CopyResultMap(const std::map<std::string, std::string> PayloadsManager::*field,
                   std::map<std::string, std::string>& ioList) {
    PayloadsManager* engine = PayloadsManager::Instance();
    if (engine == nullptr) return false;
    std::lock_guard<std::mutex> guard(PayloadsManager::sStateMutex);
    const std::map<std::string, std::string>& source = engine->*field;
    for (std::map<std::string, std::string>::const_iterator it = source.begin(); it != source.end(); ++it)
        ioList.insert(*it);
    return !source.empty();
}

}  // namespace

bool PayloadsManager::GetUpdatesList(std::map<std::string, std::string>& ioList) const {
    return FillStatusList("GetUpdatesList", "Updates Available for Install", kUpdateAvailable, ioList);
}

bool PayloadsManager::GetAlreadyUpdatedList(std::map<std::string, std::string>& ioList) const {
    return FillStatusList("GetAlreadyUpdatedList", "Already Installed List", kAlreadyUpdated, ioList);
}

bool PayloadsManager::GetHigherUpdateDetectedList(std::map<std::string, std::string>& ioList) const {
    return FillStatusList("GetHigherUpdateDetectedList", "Higher Version Installed List", kHigherVersionInstalled,
                          ioList);
}

bool PayloadsManager::GetParentNotInstalledUpdatedList(std::map<std::string, std::string>& ioList) const {
    return FillStatusList("GetParentNotInstalledUpdatedList", "Parent Not Installed List", kParentNotInstalled,
                          ioList);
}

bool PayloadsManager::GetSuccessfulPayloads(std::map<std::string, std::string>& ioList) const {
    return CopyResultMap(&PayloadsManager::mSucceededPayloads, ioList);
}

bool PayloadsManager::GetFailedPayloads(std::map<std::string, std::string>& ioList) const {
    return CopyResultMap(&PayloadsManager::mFailedPayloads, ioList);
}
