// PayloadsManager: the engine object, its statics, its initialisation from the patch folder,
// its release, and the accessors through which other threads read what the engine shares.
#include "PayloadsManager.h"

#include <memory>
#include <stdexcept>

#include "ErrorCodes.h"
#include "FileSystemUtils.h"
#include "PayloadIteration.h"
#include "PayloadsManagerClassify.h"
#include "QLMLogger.h"
#include "TessalConstants.h"
#include "mirl.h"

std::atomic<PayloadsManager*> PayloadsManager::singleton(nullptr);
std::atomic<int> PayloadsManager::mErrorCode(0);
std::vector<PayloadProxy::CONPROCESS> PayloadsManager::sVecConProc;
// Started from "/" rather than the working directory: nothing may ask the system for the
// working directory while the program's statics are being built. Initialize sets the real path.
FileSystemPath PayloadsManager::mSetupXMLPath("/");
std::map<std::string, std::string> PayloadsManager::mapInstallDir;
std::map<std::string, std::string> PayloadsManager::mapZNQConfigPath;
std::map<std::string, std::set<std::string> > PayloadsManager::mapRelocatedCodes;
std::mutex PayloadsManager::sStateMutex;

namespace {

// Closes the database sessions Initialize opened on every way out of it, exceptions included.
class SessionCloser {
public:
    // Holds references to the caller's pointers, so it can be declared before the sessions are
    // opened and closes whatever the open calls have set by then.
    SessionCloser(mirliSession*& mirl, mirliSession*& qdx) : mMirl(mirl), mQdx(qdx) {}
    ~SessionCloser() { CloseAll(); }
    void CloseAll() {
        if (mMirl != nullptr) mirlCloseSession(mMirl);
        // Clearing the caller's pointer makes a second call do nothing, as when the destructor
        // runs after an explicit CloseAll.
        mMirl = nullptr;
        if (mQdx != nullptr) qdxCloseSession(mQdx);
        mQdx = nullptr;
    }

private:
    mirliSession*& mMirl;
    mirliSession*& mQdx;
};

// Deletes the accessors not taken over (the entries not yet set to null).
void DeleteAccessors(std::vector<PayloadAccessor*>& accessors) {
    for (PayloadAccessor*& accessor : accessors) {
        delete accessor;
        accessor = nullptr;
    }
}

void LogReturningFromInitialize() {
    QLM_Logger_Log("%s: %s: Returning from PayloadsManager::Initialize\n", "QLM", "_info_");
}

}  // namespace

PayloadsManager::PayloadsManager()
    : mSetupData(nullptr),
      mProgress(0, std::string(), std::string(), std::string(), std::string()),
      mProgressPercentage(0),
      mContinueInstall(true),
      mPayloadsPrepared(false),
      mMirlUnreadable(false) {}

PayloadsManager::~PayloadsManager() {
    for (PayloadMap::iterator it = mPayloads.begin(); it != mPayloads.end(); ++it) delete it->second;
    mPayloads.clear();
    delete mSetupData;
    mSetupData = nullptr;
    for (std::map<std::string, PayloadProxy::DataStore*>::iterator it = mInstalledProxies.begin();
         it != mInstalledProxies.end(); ++it)
        delete it->second;
    mInstalledProxies.clear();
}

// Acquire pairs with the release of the exchange in Initialize: whoever sees the pointer sees a
// constructed engine, though Initialize may still be filling it.
PayloadsManager* PayloadsManager::Instance() { return singleton.load(std::memory_order_acquire); }

void PayloadsManager::Release() {
    // The pointer is taken out before the delete, so of two concurrent calls only one gets the
    // engine and the other deletes null. A pointer obtained earlier through Instance dangles
    // afterwards, so no thread may still be using the engine.
    PayloadsManager* engine = singleton.exchange(nullptr, std::memory_order_acq_rel);
    delete engine;
}

// Publishes a new engine, reads setup.xml, opens and checks the databases, then loads and
// classifies the patches. False means that an engine already existed, setup.xml or a proxy failed
// to load, the patch folder could not be read, or Mirl could not be opened. An unreadable Mirl
// still gives true, so the caller has to ask IsMirlUnreadable. When a later step fails the engine
// stays published, and another Initialize returns false until Release has run.
bool PayloadsManager::Initialize(FileSystemPath& inInstallerRootPath,
                                 PayloadProxyFileConstants::ProxyFileType inProxyFileType) {
    QLM_Logger_Log("%s: %s: Called PayloadsManager::Initialize with inInstallerRootPath: %s\n", "QLM", "_info_",
                   inInstallerRootPath.AsUTF8String().c_str());
    if (singleton.load(std::memory_order_acquire) != nullptr) {
        LogReturningFromInitialize();
        return false;
    }

    // The engine is published before anything is read, so it stays the singleton whatever happens.
    PayloadsManager* engine = new PayloadsManager();
    PayloadsManager* expected = nullptr;
    // The load above is only a quick test; this exchange decides between threads that both passed
    // it, and the loser deletes its own unpublished engine.
    if (!singleton.compare_exchange_strong(expected, engine, std::memory_order_acq_rel)) {
        delete engine;
        LogReturningFromInitialize();
        return false;
    }
    // Static, so it would otherwise keep the code left by an engine already released.
    mErrorCode = 0;

    engine->mProductName.clear();
    {
        std::lock_guard<std::mutex> guard(sStateMutex);
        engine->mAlreadyUpdatedCodes.clear();
        engine->mNotApplicableCodes.clear();
        engine->mSucceededPayloads.clear();
        engine->mFailedPayloads.clear();
        engine->mLaunchErrors.clear();
    }
    engine->SetPayloadsPrepared(false);
    engine->mSetupData = nullptr;

    // Both paths are built on copies because AppendUTF8Segment changes its object and the root
    // belongs to the caller: /p gives /p/extensions and /p/setup.xml.
    FileSystemPath extensionsFolder(inInstallerRootPath);
    extensionsFolder.AppendUTF8Segment("extensions");
    FileSystemPath setupXMLPath(inInstallerRootPath);
    setupXMLPath.AppendUTF8Segment("setup.xml");
    mSetupXMLPath = setupXMLPath;

    if (FileSystemUtils::Exists(mSetupXMLPath)) {
        if (!engine->LoadSetupXMLData()) {
            QLM_Logger_Log("%s: %s: Invalid Setup.xml specified, Aborting the patch install session\n", "QLM",
                           "_info_");
            MapErrorCodeToJSError(engine->mProgress, 0);
            return false;
        }
    }

    mirliSession* qdxSession = nullptr;
    mirliSession* mirlSession = nullptr;
    SessionCloser closer(mirlSession, qdxSession);
    // Only Mirl is required. A qdx session that does not open is passed on as null, whereas a Mirl
    // failure ends the initialisation, and the closer then closes qdx if it was opened.
    if (qdxOpenSessionNoCreate(&qdxSession) != 0) qdxSession = nullptr;
    if (mirlOpenSession(&mirlSession) != 0) {
        mirlSession = nullptr;
        LogReturningFromInitialize();
        return false;
    }
    // A damaged Mirl (a page SQLite cannot read, an index that lost rows of its table, a table,
    // index or trigger of its layout missing) answers as one in which a product or a patch is not
    // installed, and the installer host would write its rows into it. It is checked once, here,
    // before anything is read from it: the run then reads no patch, copies and launches nothing,
    // and ends with the database error.
    if (int checked = mirliCheckMirlSession(mirlSession)) {
        engine->SetMirlUnreadable(checked, "checking it");
        closer.CloseAll();
        LogReturningFromInitialize();
        return true;
    }

    std::vector<PayloadAccessor*> accessors;
    std::vector<std::pair<FileSystemPath, FileSystemPath> > failed;
    std::vector<std::string> instructionPaths;
    std::vector<std::string> imagePaths;
    std::vector<std::string> instructionCodes;
    // One failed proxy is enough to refuse the whole folder; the accessors that did load are
    // freed, since none has been registered yet.
    if (!PayloadIteration::LoadPayloadAccessors(extensionsFolder, inProxyFileType, accessors, failed,
                                                instructionPaths, imagePaths, instructionCodes)) {
        DeleteAccessors(accessors);
        LogReturningFromInitialize();
        return false;
    }

    if (!sVecConProc.empty()) sVecConProc.clear();
    engine->mInstructionsPaths = instructionPaths;
    engine->mInstructionsCodes = instructionCodes;
    engine->mImagePaths = imagePaths;

    bool installDirLookupFailed = false;
    for (size_t i = 0; i < accessors.size(); ++i) {
        // Ownership moves from the list to this pointer and the slot is nulled, so the
        // DeleteAccessors call after the loop frees only entries that a break left unhandled.
        std::unique_ptr<PayloadAccessor> accessor(accessors[i]);
        accessors[i] = nullptr;
        PayloadProxy::DataStore& proxy = *accessor->mProxyData;

        FixInstallSymlinkInstructionInPrevPatchUS(proxy.upgrades);

        // With a driver code, only a patch bearing it names the product. Without one, each patch
        // overwrites the names: for patches A then B, B's names remain, but a driver code of A
        // keeps A's.
        if (engine->mSetupData != nullptr && !engine->mSetupData->driverCode.empty()) {
            if (proxy.orvexCode == engine->mSetupData->driverCode) {
                engine->mProductName = proxy.productName;
                engine->mParentProductName = proxy.parentProductName;
            }
        } else {
            engine->mProductName = proxy.productName;
            engine->mParentProductName = proxy.parentProductName;
        }

        // Added before the classification, so the conflicts of a patch that turns out not to
        // apply, or is dropped as a duplicate, count too.
        sVecConProc.insert(sVecConProc.end(), proxy.conProcesses.begin(), proxy.conProcesses.end());

        int error = 0;
        bool installed = false;
        bool current = false;
        std::string effectiveCode;
        std::set<std::string> upgraders;
        std::set<std::string> upgradedOriginals;
        std::set<std::string> patchUpdaters;
        bool classified = PayloadsManagerUtils::GetTORVPayloadInstallState(
            proxy.parentOrvexCode, proxy.orvexCode, installed, current, effectiveCode, upgraders,
            upgradedOriginals, patchUpdaters, mirlSession, qdxSession, error);

        // The first patch registered under a code is kept. A later one with the same code, or one
        // that could not be classified, goes away with its unique_ptr.
        if (classified && engine->mPayloads.find(proxy.orvexCode) == engine->mPayloads.end()) {
            {
                std::lock_guard<std::mutex> guard(sStateMutex);
                if (error == ErrorCodes::kAlreadyInstalled) {
                    engine->mAlreadyUpdatedCodes.push_back(proxy.orvexCode);
                    accessor->mAlreadyUpdated = true;
                    accessor->mUpdateAvailable = false;
                } else if (error == ErrorCodes::kBasePayloadNotInstalled) {
                    engine->mNotApplicableCodes.push_back(proxy.orvexCode);
                    accessor->mParentNotInstalled = true;
                    accessor->mUpdateAvailable = false;
                } else if (error == ErrorCodes::kHigherPatchInstalled) {
                    engine->mNotApplicableCodes.push_back(proxy.orvexCode);
                    accessor->mHigherVersionInstalled = true;
                    accessor->mUpdateAvailable = false;
                }
            }
            // release gives up ownership without deleting, so proxy still refers to a live record;
            // from the next line on mPayloads owns the accessor.
            PayloadAccessor* registered = accessor.release();
            engine->mPayloads[proxy.orvexCode] = registered;
            engine->mParentCode = proxy.parentOrvexCode;
            // One failed lookup stops the later ones. If the first patch finds its folder and the
            // second does not, the third is not looked up: mParentInstallDir keeps the first
            // folder, and only the first accessor gets mInstallDir here.
            if (!installDirLookupFailed) {
                const char* value = nullptr;
                int rc = mirlGetPayloadData(mirlSession, engine->mParentCode.c_str(), kMirlDomainInstallerData,
                                            TessalConstants::kPropINSTALLDIR.c_str(), &value);
                if (rc == 0 && value != nullptr &&
                    FileSystemUtils::ValidateUTF8FullPathString(value) == FileSystemUtils::kPathValid) {
                    engine->mParentInstallDir = value;
                    registered->mInstallDir = FileSystemPath(engine->mParentInstallDir);
                } else {
                    // A value that is no usable path counts as not recorded.
                    if (rc == 0)
                        QLM_Logger_Log("%s: %s: Ignoring INSTALLDIR of %s: not a valid path\n", "QLM", "_info_",
                                       engine->mParentCode.c_str());
                    installDirLookupFailed = true;
                }
            }
        }
        // An accessor that was not registered is deleted here with its record.

        // Mirl answered this patch with a failed read: the run stops classifying and ends with
        // the database error; the patches not yet handled are set aside.
        int readFailure = mirliSessionReadFailure(mirlSession);
        if (readFailure != mirlOK) {
            engine->SetMirlUnreadable(readFailure, "classifying the patches");
            break;
        }
        MapErrorCodeToJSError(engine->mProgress, error);
    }
    DeleteAccessors(accessors);

    closer.CloseAll();
    LogReturningFromInitialize();
    return true;
}

// Reads the path from mSetupXMLPath, which has to be set first. The old record is replaced even
// when loading fails, so a non-null mSetupData does not prove that the file was read.
bool PayloadsManager::LoadSetupXMLData() {
    QLM_Logger_Log("%s: %s: Called PayloadsManager::LoadSetupXMLData called with SetupXML path as %s\n", "QLM",
                   "_info_", mSetupXMLPath.AsUTF8String().c_str());
    delete mSetupData;
    mSetupData = new PayloadsManagerSetup::DataStore();
    bool loaded = mSetupData->Load(mSetupXMLPath);
    QLM_Logger_Log("%s: %s: Returning from PayloadsManager::LoadSetupXMLData\n", "QLM", "_info_");
    return loaded;
}

// Reads the singleton's setup record, not this object's, and appends to outCodes: with A mapped to
// none and B to another value, only A is added. The result is false whether or not codes were
// found.
bool PayloadsManager::GetHiddenPayloadList(std::vector<std::string>& outCodes) const {
    QLM_Logger_Log("%s: %s: Called PayloadsManager::GetHiddenPayloadList\n", "QLM", "_info_");
    PayloadsManager* engine = Instance();
    if (engine != nullptr && engine->mSetupData != nullptr) {
        const std::map<std::string, std::string>& displayMap = engine->mSetupData->displayMap;
        for (std::map<std::string, std::string>::const_iterator it = displayMap.begin(); it != displayMap.end(); ++it)
            if (it->second == "none") outCodes.push_back(it->first);
    }
    QLM_Logger_Log("%s: %s: Returning from PayloadsManager::GetHiddenPayloadList\n", "QLM", "_info_");
    return false;
}

PayloadsManager::PayloadMap::iterator PayloadsManager::PayloadsBegin() { return mPayloads.begin(); }

PayloadsManager::PayloadMap::iterator PayloadsManager::PayloadsEnd() { return mPayloads.end(); }

bool PayloadsManager::GetLogfileName(std::string& outName) const {
    outName.clear();
    outName = "Quarnix";
    if (!outName.empty()) outName += ".log";
    return !outName.empty();
}

bool PayloadsManager::GetAllUsersTempPath(std::string&) { return false; }

void PayloadsManager::UpdateMirlWithVersion() {}

bool PayloadsManager::PreserveDACL(std::string) { return false; }

bool PayloadsManager::SubmitDACL(std::string) { return false; }

bool PayloadsManager::DeleteUnwantedStream(std::string) { return false; }

ProgressResult PayloadsManager::GetProgress() const {
    std::lock_guard<std::mutex> guard(sStateMutex);
    ProgressResult copy(mProgress);
    // A running launch steps the atomic without touching the record, so the record can lag: with
    // 40 in mProgress and 55 in the atomic, the copy carries 55.
    copy.percentage = mProgressPercentage.load();
    return copy;
}

void PayloadsManager::SetProgressCurrentPayload(const std::string& inName) {
    std::lock_guard<std::mutex> guard(sStateMutex);
    mProgress.curPayload = inName;
}

void PayloadsManager::SetProgressPercentage(int inPercentage) {
    mProgressPercentage.store(inPercentage);
    std::lock_guard<std::mutex> guard(sStateMutex);
    mProgress.percentage = inPercentage;
}

bool PayloadsManager::ArePayloadsPrepared() const { return mPayloadsPrepared.load(std::memory_order_acquire); }

void PayloadsManager::SetPayloadsPrepared(bool inPrepared) {
    mPayloadsPrepared.store(inPrepared, std::memory_order_release);
}

bool PayloadsManager::ShouldContinueInstall() const { return mContinueInstall.load(); }

void PayloadsManager::SetContinueInstall(bool inContinue) { mContinueInstall.store(inContinue); }

// insert keeps an existing entry, while mLaunchErrors grows with each failure: code A failing with
// 6 and then 7 leaves one entry for A and the errors 6 and 7. A later success adds A to the
// succeeded map without removing the failure.
void PayloadsManager::RecordLaunchResult(const std::string& inCode, const std::string& inDisplayName,
                                         int inResult) {
    std::lock_guard<std::mutex> guard(sStateMutex);
    if (inResult != 0) {
        mFailedPayloads.insert(std::make_pair(inCode, inDisplayName));
        mLaunchErrors.push_back(inResult);
    } else {
        mSucceededPayloads.insert(std::make_pair(inCode, inDisplayName));
    }
}

// Copied under the lock so that the caller can walk the result while the working thread records
// further launches; the other Copy getters do the same.
std::map<std::string, std::string> PayloadsManager::GetSucceededPayloadsCopy() const {
    std::lock_guard<std::mutex> guard(sStateMutex);
    return mSucceededPayloads;
}

std::map<std::string, std::string> PayloadsManager::GetFailedPayloadsCopy() const {
    std::lock_guard<std::mutex> guard(sStateMutex);
    return mFailedPayloads;
}

std::vector<int> PayloadsManager::GetLaunchErrorsCopy() const {
    std::lock_guard<std::mutex> guard(sStateMutex);
    return mLaunchErrors;
}

bool PayloadsManager::IsMirlUnreadable() const { return mMirlUnreadable.load(); }

// inWhile completes the log sentence, so it must read on from the word while, as "checking it"
// does. Only the constructor sets the flag to false, so a new run needs a new engine.
void PayloadsManager::SetMirlUnreadable(int inResult, const char* inWhile) {
    QLM_Logger_Log("%s: %s: MIRL DB Error %d while %s: the installed-payload database cannot be read\n", "QLM",
                   "_info_", inResult, inWhile);
    mMirlUnreadable.store(true);
    MapErrorCodeToJSError(mProgress, ErrorCodes::kMIRLDBError);
}

std::vector<std::string> PayloadsManager::GetAlreadyUpdatedCodesCopy() const {
    std::lock_guard<std::mutex> guard(sStateMutex);
    return mAlreadyUpdatedCodes;
}
