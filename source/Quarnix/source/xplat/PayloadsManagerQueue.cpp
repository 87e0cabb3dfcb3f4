// PayloadsManager: the prepare pass, which queues one launch of the installer host for every
// installer session an applicable patch goes to.
#include <cctype>
#include <exception>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "FileSystemUtils.h"
#include "FolderResolver.h"
#include "InstallerEngine.h"
#include "PayloadsManager.h"
#include "PayloadsManagerQueue.h"
#include "PayloadsManagerSessions.h"
#include "PayloadsManagerUtils.h"
#include "QLMLogger.h"
#include "TORVConstants.h"
#include "TessalConstants.h"
#include "ZNQChangeDiffType.h"
#include "mirl.h"

namespace {

bool IsAllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::vector<std::string> SplitDotted(const std::string& version) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// Compares two dotted versions part by part: numerically where both parts are digits (so 10.0
// is above 9.1), as text otherwise; a version that runs out of parts first is the lower.
int CompareVersions(const std::string& left, const std::string& right) {
    std::vector<std::string> a = SplitDotted(left);
    std::vector<std::string> b = SplitDotted(right);
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        if (i >= a.size()) return -1;
        if (i >= b.size()) return 1;
        int order = 0;
        if (IsAllDigits(a[i]) && IsAllDigits(b[i])) {
            std::string x = a[i].substr(std::min(a[i].find_first_not_of('0'), a[i].size()));
            std::string y = b[i].substr(std::min(b[i].find_first_not_of('0'), b[i].size()));
            order = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
        } else {
            order = a[i].compare(b[i]);
        }
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

// A path recorded in a database: false (and logged) when it is not a valid absolute path, so the
// value counts as not recorded.
bool RecordedPath(const char* key, const char* value, FileSystemPath& path) {
    try {
        path = FileSystemPath(value);
        return true;
    } catch (const std::exception&) {
        QLM_Logger_Log("%s: %s: Ignoring invalid %s value %s\n", "QLM", "_info_", key, value);
        return false;
    }
}

// The stem and the proxy file name of an installed base product, from the last component of its
// recorded media path ("Product.dmg": "Product" and "Product.proxy.xml"). Empty when not recorded.
void InstalledProxyNames(mirliSession* session, const std::string& parentCode, std::string& stem,
                         std::string& proxyName) {
    stem.clear();
    proxyName.clear();
    const char* mediaPath = nullptr;
    if (mirlGetPayloadData(session, parentCode.c_str(), kMirlDomainInstallerData,
                           TORVConstants::kPropMediaPath.c_str(), &mediaPath) != 0 || mediaPath == nullptr)
        return;
    FileSystemPath media;
    if (!RecordedPath(TORVConstants::kPropMediaPath.c_str(), mediaPath, media)) return;
    std::string name = media.NameAsUTF8String();
    const std::string& dmg = TORVConstants::kPlatformPayloadExtension;
    std::string::size_type at = name.rfind(dmg);
    if (at != std::string::npos) {
        stem = name.substr(0, at);
        proxyName = name;
        proxyName.replace(at, dmg.size(), ".proxy.xml");
    } else {
        stem = name;
        proxyName = name + ".proxy.xml";
    }
}

bool PathExists(const FileSystemPath& path) { return FileSystemUtils::Exists(path); }

// The installed base product's proxy file of one installer session: under "payloads", else
// under "extensions".
std::string InstalledProxyPath(const FileSystemPath& sessionFolder, const std::string& stem,
                               const std::string& proxyName) {
    FileSystemPath candidate(sessionFolder);
    candidate.AppendUTF8Segment("payloads").AppendUTF8Segment(stem).AppendUTF8Segment(proxyName);
    if (!PathExists(candidate)) {
        candidate = sessionFolder;
        candidate.AppendUTF8Segment("extensions").AppendUTF8Segment(stem).AppendUTF8Segment(proxyName);
    }
    return candidate.AsUTF8String();
}



// Reads (or re-reads) the installed base product's proxy record at path into the engine's
// table, with its install folder. The record stored for path, or null when there is none.
PayloadProxy::DataStore* LoadInstalledProxy(PayloadsManager& engine, mirliSession* session,
                                            const std::string& path, bool& hasInstallDir,
                                            FileSystemPath& installDir) {
    if (!path.empty() && PathExists(FileSystemPath(path))) {
        PayloadProxy::DataStore* record = new PayloadProxy::DataStore;
        if (record->Load(FileSystemPath(path))) {
            const char* value = nullptr;
            if (mirlGetPayloadData(session, record->orvexCode.c_str(), kMirlDomainInstallerData,
                                   TessalConstants::kPropINSTALLDIR.c_str(), &value) == 0 &&
                value != nullptr)
                hasInstallDir = RecordedPath(TessalConstants::kPropINSTALLDIR.c_str(), value, installDir);
            auto existing = engine.mInstalledProxies.find(path);
            if (existing != engine.mInstalledProxies.end()) delete existing->second;
            engine.mInstalledProxies[path] = record;
        } else {
            delete record;
        }
    }
    auto stored = engine.mInstalledProxies.find(path);
    return stored != engine.mInstalledProxies.end() ? stored->second : nullptr;
}

// An applicable patch that cannot be installed into one of its base product's installer
// sessions fails the run: passing it over would end the run as a success with the patch missing.
void RecordUnusableSession(PayloadsManager& engine, const PayloadProxy::DataStore& patch, const std::string& why) {
    QLM_Logger_Log("%s: %s: Cannot install %s: %s\n", "QLM", "_info_", patch.orvexCode.c_str(), why.c_str());
    std::lock_guard<std::mutex> guard(PayloadsManager::sStateMutex);
    engine.mFailedPayloads.insert(std::make_pair(patch.orvexCode, patch.productName));
}

// The bytes every launch copies from the media folder, listed once per prepare pass, when the
// first entry is queued.
class MediaCopyBytes {
public:
    explicit MediaCopyBytes(const FileSystemPath& media) : mMedia(media) {}
    unsigned long long Get() {
        if (!mKnown) mBytes = PayloadsManagerUtils::MediaBytesToCopy(mMedia);
        mKnown = true;
        return mBytes;
    }

private:
    FileSystemPath mMedia;
    bool mKnown = false;
    unsigned long long mBytes = 0;
};

// Queues one launch for every installer session of the patch's installed base product.
void QueuePatch(PayloadsManager& engine, mirliSession* session, PayloadAccessor& accessor,
                const FileSystemPath& orvexCommon, const FileSystemPath& mediaFolder, MediaCopyBytes& mediaBytes,
                int& launchResult) {
    PayloadProxy::DataStore& patch = *accessor.mProxyData;
    std::vector<PayloadsManagerUtils::BaseCollection> collections;
    // A failed read is the session's read failure, which ends the prepare pass.
    if (PayloadsManagerUtils::ListBaseCollections(session, patch.parentOrvexCode, collections) != 0) return;
    // The classification found the base installed: a queue without a session of it would end the
    // run as a success with the patch missing.
    if (collections.empty()) {
        RecordUnusableSession(engine, patch, "no installer session of its base product " + patch.parentOrvexCode +
                                                 " is recorded");
        return;
    }
    // A collection whose installer session cannot be used (an old, removed installation, say) is
    // passed over as long as another collection of the product takes the patch; only a patch
    // that no collection takes fails, with the reasons of each.
    std::vector<std::string> unusable;
    bool taken = false;
    for (const PayloadsManagerUtils::BaseCollection& base : collections) {
        const char* collection = base.collectionID.c_str();
        FileSystemPath workingDirectory;  // the install folder when the product records none

        const char* sessionValue = nullptr;
        if (mirlGetCollectionData(session, collection, kMirlDomainInstallerData,
                                  TORVConstants::kPropSessionID.c_str(), &sessionValue) != 0 ||
            sessionValue == nullptr) {
            QLM_Logger_Log("%s: %s: MIRL DB Error Cannot find valid primary session for %s\n", "QLM", "_info_",
                           collection);
            unusable.push_back(std::string("no installer session id is recorded for collection ") + collection);
            continue;
        }
        std::string sessionID = sessionValue;
        if (sessionID.empty()) {
            RecordUnusableSession(engine, patch, std::string("the installer session id of collection ") +
                                                     collection + " is empty");
            continue;
        }
        // The session id names a folder below "Installers": anything but one plain name could
        // lead the copies and the launch outside it, so such a session is not usable.
        if (!PayloadsManagerUtils::IsPlainPathSegment(sessionID)) {
            QLM_Logger_Log("%s: %s: Ignoring installer session %s of %s: not a plain folder name\n", "QLM",
                           "_info_", sessionID.c_str(), collection);
            RecordUnusableSession(engine, patch, "installer session " + sessionID + " is not usable");
            continue;
        }

        std::string stem;
        std::string proxyName;
        InstalledProxyNames(session, base.installedCode, stem, proxyName);

        FileSystemPath sessionFolder(orvexCommon);
        sessionFolder.AppendUTF8Segment(TessalConstants::kBootstrapperSubdirPathComponent)
            .AppendUTF8Segment(sessionID);
        if (!PathExists(sessionFolder)) {
            unusable.push_back("the installer session folder " + sessionFolder.AsUTF8String() + " is missing");
            continue;
        }

        bool hasInstallDir = false;
        FileSystemPath installDir;
        std::string installedProxyPath = InstalledProxyPath(sessionFolder, stem, proxyName);
        PayloadProxy::DataStore* installed =
            LoadInstalledProxy(engine, session, installedProxyPath, hasInstallDir, installDir);
        // Without the installed product's own record there is no version to compare with: the
        // session is not patched blindly.
        if (installed == nullptr) {
            QLM_Logger_Log("%s: %s: No installed proxy found for %s in session %s\n", "QLM", "_info_",
                           patch.parentOrvexCode.c_str(), sessionID.c_str());
            unusable.push_back("the proxy file of the installed product " + patch.parentOrvexCode +
                               " is not in installer session " + sessionID);
            continue;
        }
        taken = true;
        if (CompareVersions(installed->productVersion, patch.productVersion) > 0) continue;

        unsigned long long requiredBytes = 0;
        if (!ZNQ::ChangeDiffTypeImpl<std::string, unsigned long long>::ChangeType(patch.totalSize, requiredBytes)) {
            QLM_Logger_Log("%s: %s: Ignoring invalid TotalSize %s of %s\n", "QLM", "_info_", patch.totalSize.c_str(),
                           patch.orvexCode.c_str());
            requiredBytes = 0;
        }
        // The size the proxy file states is whatever its author wrote: what the launch's copies
        // into the installer session will write counts as well.
        requiredBytes = PayloadsManagerUtils::AddBytes(
            requiredBytes,
            PayloadsManagerUtils::AddBytes(mediaBytes.Get(), PayloadsManagerUtils::ProxyBytesToCopy(accessor.mProxyPath)));
        FileSystemPath queuedInstallDir = hasInstallDir ? installDir : workingDirectory;

        engine.mQueuedCodes.push_back(patch.orvexCode);
        engine.mQueuedSessionIDs.push_back(sessionID);
        engine.mQueuedDisplayNames.push_back(patch.productName + " " + patch.productVersion);
        engine.mQueuedParentCodes.push_back(patch.parentOrvexCode);
        engine.mQueuedSessionFolders.push_back(sessionFolder);
        engine.mQueuedInstallDirs.push_back(queuedInstallDir);
        engine.mQueuedMediaFolders.push_back(mediaFolder);
        engine.mQueuedProxyPaths.push_back(accessor.mProxyPath);
        engine.mQueuedRequiredBytes.push_back(requiredBytes);
        engine.mQueuedLaunched.push_back(0);
        engine.mQueuedCollectionIDs.push_back(base.collectionID);

        if (!engine.IsDiskSpaceAvailable(queuedInstallDir, requiredBytes)) launchResult = ErrorCodes::kNotEnoughDiskSpace;
    }
    if (!taken && !unusable.empty()) {
        std::string why;
        for (const std::string& reason : unusable) why += (why.empty() ? "" : "; ") + reason;
        RecordUnusableSession(engine, patch, why);
    }
}

}  // namespace

namespace PayloadsManagerQueue {

void DeleteInstalledProxies(PayloadsManager& engine) {
    for (auto& entry : engine.mInstalledProxies) delete entry.second;
    engine.mInstalledProxies.clear();
}

void ClearQueue(PayloadsManager& engine) {
    engine.mQueuedCodes.clear();
    engine.mQueuedSessionIDs.clear();
    engine.mQueuedDisplayNames.clear();
    engine.mQueuedParentCodes.clear();
    engine.mQueuedSessionFolders.clear();
    engine.mQueuedInstallDirs.clear();
    engine.mQueuedMediaFolders.clear();
    engine.mQueuedProxyPaths.clear();
    engine.mQueuedRequiredBytes.clear();
    engine.mQueuedLaunched.clear();
    engine.mQueuedCollectionIDs.clear();
}

// The prepare pass. False when Mirl could not be opened.
bool PreparePass(PayloadsManager& engine, InstallerEngine* installer, int& launchResult) {
    PayloadsManager::mErrorCode = 0;
    FileSystemPath root = installer->mSourceFolder;
    FileSystemPath payloadsFolder(root);
    payloadsFolder.AppendUTF8Segment("payloads");
    FileSystemPath mediaFolder(root);
    mediaFolder.AppendUTF8Segment("extensions");

    if (!PathExists(payloadsFolder) && PathExists(mediaFolder)) {
        mirliSession* session = nullptr;
        if (mirlOpenSessionNoCreate(&session) != 0) {
            QLM_Logger_Log("%s: %s: MIRL DB Error\n", "QLM", "_info_");
            PayloadsManager::mErrorCode = ErrorCodes::kMIRLDBError;
            engine.SetPayloadsPrepared(true);
            return false;
        }
        try {
            FileSystemPath orvexCommon;
            if (FolderResolver::ExpandPathKey("OrvexCommon", orvexCommon)) {
                MediaCopyBytes mediaBytes(mediaFolder);
                for (auto it = engine.PayloadsBegin(); it != engine.PayloadsEnd(); ++it) {
                    PayloadAccessor* accessor = it->second;
                    if (accessor == nullptr || accessor->mProxyData == nullptr || accessor->mAlreadyUpdated ||
                        accessor->mParentNotInstalled || accessor->mHigherVersionInstalled)
                        continue;
                    QueuePatch(engine, session, *accessor, orvexCommon, mediaFolder, mediaBytes, launchResult);
                }
            } else {
                QLM_Logger_Log("%s: %s: Cannot find the OrvexCommon folder\n", "QLM", "_info_");
            }
        } catch (...) {
            // The failure is the caller's to handle; the session is not left open behind it.
            mirlCloseSession(session);
            throw;
        }
        int readFailure = mirliSessionReadFailure(session);
        mirlCloseSession(session);
        if (readFailure != 0) {
            // A queue made from reads that failed could leave a patch out; nothing of it is launched.
            engine.SetMirlUnreadable(readFailure, "preparing the launches");
            engine.SetPayloadsPrepared(true);
            return false;
        }
    }
    if (launchResult != 0) PayloadsManager::mErrorCode = launchResult;
    engine.SetPayloadsPrepared(true);
    return true;
}

}  // namespace PayloadsManagerQueue
