// PayloadsManager: the payload engine. One object per process that holds the patches of the patch
// folder, their install-state classification, the launch queue and the results of a run.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "FileSystemPath.h"
#include "PayloadAccessor.h"
#include "PayloadProxy.h"
#include "PayloadProxyFileConstants.h"
#include "PayloadsManagerSetup.h"
#include "ProgressResult.h"
#include "UninstallScriptsLocation.h"

class InstallerEngine;
class NamedLock;
struct mirliSession;
namespace PayloadsManagerUtils {
class CopyCache;
}

class PayloadsManager {
public:
    typedef std::map<std::string, PayloadAccessor*> PayloadMap;

    // ---- Creation and lifetime (PayloadsManager.cpp) ------------------------------------------
    static PayloadsManager* Instance();
    static void Release();
    static bool Initialize(FileSystemPath& inInstallerRootPath,
                           PayloadProxyFileConstants::ProxyFileType inProxyFileType);
    virtual ~PayloadsManager();

    bool LoadSetupXMLData();
    bool GetHiddenPayloadList(std::vector<std::string>& outCodes) const;
    PayloadMap::iterator PayloadsBegin();
    PayloadMap::iterator PayloadsEnd();
    bool GetLogfileName(std::string& outName) const;
    bool GetAllUsersTempPath(std::string& outPath);
    static void UpdateMirlWithVersion();
    bool PreserveDACL(std::string inPath);
    bool SubmitDACL(std::string inPath);
    bool DeleteUnwantedStream(std::string inPath);

    // ---- Values shared between the worker thread and the page's calls (PayloadsManager.cpp) ----
    // A copy of the progress record taken at one moment (the percentage from mProgressPercentage).
    ProgressResult GetProgress() const;
    void SetProgressCurrentPayload(const std::string& inName);
    void SetProgressPercentage(int inPercentage);
    // The prepare pass publishes its queue by setting the flag last (release); a reader that sees
    // it set (acquire) sees the whole queue.
    bool ArePayloadsPrepared() const;
    void SetPayloadsPrepared(bool inPrepared);
    bool ShouldContinueInstall() const;
    void SetContinueInstall(bool inContinue);
    // Result of one launch of the installer host: a success goes into mSucceededPayloads; a
    // failure into mFailedPayloads (an existing code keeps its text) and its code into
    // mLaunchErrors.
    void RecordLaunchResult(const std::string& inCode, const std::string& inDisplayName, int inResult);
    std::map<std::string, std::string> GetSucceededPayloadsCopy() const;
    std::map<std::string, std::string> GetFailedPayloadsCopy() const;
    std::vector<int> GetLaunchErrorsCopy() const;
    std::vector<std::string> GetAlreadyUpdatedCodesCopy() const;
    // Mirl could not be read (a damaged page, not a database, a table missing, an I/O error): what
    // the run read of it cannot be trusted, so it launches nothing more and ends with the database
    // error (31). Set once, with the failed read's result logged; never cleared.
    bool IsMirlUnreadable() const;
    void SetMirlUnreadable(int inResult, const char* inWhile);

    // ---- Status lists (PayloadsManagerClassify.cpp); they read the singleton -------------------
    bool GetUpdatesList(std::map<std::string, std::string>& ioList) const;
    bool GetAlreadyUpdatedList(std::map<std::string, std::string>& ioList) const;
    bool GetHigherUpdateDetectedList(std::map<std::string, std::string>& ioList) const;
    bool GetParentNotInstalledUpdatedList(std::map<std::string, std::string>& ioList) const;
    bool GetSuccessfulPayloads(std::map<std::string, std::string>& ioList) const;
    bool GetFailedPayloads(std::map<std::string, std::string>& ioList) const;

    // ---- Installer-session copies and uninstall scripts (PayloadsManagerCopies.cpp) -----------
    // False when the media folder's "runtime" could not be copied whole (nothing to copy is true).
    bool PatchRuntime(FileSystemPath& inMediaPath, FileSystemPath& inDestination);
    // The copies of one launch into the installer session at inSessionFolder: the proxy file and
    // the media folder's ".data" files into its "extensions", the runtime beside it in "R2". All
    // three are made; false when any of them is incomplete.
    bool CopyPatchIntoSession(FileSystemPath& inProxyPath, FileSystemPath& inMediaFolder,
                              FileSystemPath& inSessionFolder);
    static bool LoadAndUpdateUninstallScript(FileSystemPath inScriptPath);
    static bool FixInstallSymlinkInstructionInPrevPatchUS(std::vector<std::string> inOrvexCodes);

    // ---- Preparation and launch (PayloadsManagerInstall.cpp) -----------------------------------
    int InstallPayload(InstallerEngine* inEngine, bool inPrepareOnly, bool inReset);
    int ProcessPayloads(InstallerEngine* inEngine, std::map<std::string, int>& outResults);
    int LaunchMainSetupAndInstallPatch(std::string inOrvexCode, std::string inParentOrvexCode,
                                       mirliSession*& ioSession, std::string inSessionID,
                                       FileSystemPath inSessionFolder, FileSystemPath inInstallDir,
                                       FileSystemPath inMediaFolder, unsigned long long inRequiredBytes,
                                       std::string inDisplayName, int inProgressStart, int inProgressEnd,
                                       FileSystemPath inProxyPath);
    void UpdateInstallDirInMirlIfNeeded(mirliSession* inSession, std::string inParentOrvexCode);

    // ---- Pre-install checks (PayloadsManagerChecks.cpp) ----------------------------------------
    static bool AcquireSetupLock();
    static bool IsConflictingProcess(std::vector<PayloadProxy::CONPROCESS>& inApplications,
                                     std::string& ioBlockingNames, std::string& ioWarningNames);
    // Empties the list, then lists the running applications; with wanted, only those whose
    // executable file name it accepts (no other program's bundle is read).
    static bool ImplGetRunningApplicationNamePairs(
        std::vector<std::pair<std::string, std::string> >& outApplications,
        const std::function<bool(const std::string&)>& wanted = nullptr);
    bool IsDiskSpaceAvailable(FileSystemPath& inPath, unsigned long long inRequiredBytes);
    bool GetDiskSpaceIfNeeded(std::string& outSpaceRequired, std::string& outVolumeName);

    // ---- Error codes and messages (PayloadsManagerErrors.cpp) ----------------------------------
    static int GetErrorCode();
    static int CheckOptionalPayloadFailure();
    static void MapErrorCodeToJSError(ProgressResult& ioProgress, int inCode);
    std::string GetLocalizedErrorString(std::map<std::string, std::string> inDictionary);

    // ---- Fields ---------------------------------------------------------------------------------
    // Written during Initialize (before any other thread uses the engine) and read afterwards.
    std::string mProductName;
    std::string mParentProductName;
    PayloadsManagerSetup::DataStore* mSetupData;
    PayloadMap mPayloads;

    // Guarded by sStateMutex: its texts are written by the working thread and copied by the page's
    // calls. Read it through GetProgress.
    ProgressResult mProgress;
    // The live percentage of mProgress: the launch's progress loop steps it while the installer
    // host runs (pass its address as the progress counter), so it is an atomic of its own.
    std::atomic<int> mProgressPercentage;
    std::atomic<bool> mContinueInstall;

    std::string mParentCode;
    std::string mParentInstallDir;
    std::vector<std::string> mInstructionsPaths;
    std::vector<std::string> mInstructionsCodes;
    std::vector<std::string> mImagePaths;
    // Guarded by sStateMutex once Initialize has returned.
    std::vector<std::string> mAlreadyUpdatedCodes;
    std::vector<std::string> mNotApplicableCodes;
    std::map<std::string, std::string> mSucceededPayloads;
    std::map<std::string, std::string> mFailedPayloads;
    std::vector<int> mLaunchErrors;

    // Set last by the prepare pass (release), read with acquire.
    std::atomic<bool> mPayloadsPrepared;
    std::atomic<bool> mMirlUnreadable;
    boost::shared_ptr<NamedLock> mPatchLock;

    // The launch queue: entry i of every column belongs to the same pending launch. Written by the
    // prepare pass before mPayloadsPrepared is set, read by the launch pass.
    std::vector<std::string> mQueuedCodes;
    std::vector<std::string> mQueuedSessionIDs;
    std::vector<std::string> mQueuedDisplayNames;
    std::vector<std::string> mQueuedParentCodes;
    std::vector<FileSystemPath> mQueuedSessionFolders;
    std::vector<FileSystemPath> mQueuedInstallDirs;
    std::vector<FileSystemPath> mQueuedMediaFolders;
    std::vector<FileSystemPath> mQueuedProxyPaths;
    std::vector<unsigned long long> mQueuedRequiredBytes;
    std::vector<int> mQueuedLaunched;
    // The collection of each entry's installer session, where the launch reads the patch's install
    // state again.
    std::vector<std::string> mQueuedCollectionIDs;

    // Installed base products' proxy records read by the prepare pass, keyed by the file's path.
    std::map<std::string, PayloadProxy::DataStore*> mInstalledProxies;
    // What the session copies of the running launch pass learnt, shared by its launches; null
    // outside a launch pass.
    PayloadsManagerUtils::CopyCache* mLaunchCopies = nullptr;

    // ---- Class statics ---------------------------------------------------------------------------
    static std::atomic<PayloadsManager*> singleton;
    // The process-wide error code of the engine.
    static std::atomic<int> mErrorCode;
    static std::vector<PayloadProxy::CONPROCESS> sVecConProc;
    static FileSystemPath mSetupXMLPath;
    static std::map<std::string, std::string> mapInstallDir;
    static std::map<std::string, std::string> mapZNQConfigPath;
    // A patch's base product code to the codes under which the classification recorded the
    // product's relocation in the two maps above (its effective code and its installed payload).
    static std::map<std::string, std::set<std::string> > mapRelocatedCodes;
    // Guards mProgress's texts, the result maps and lists. Never held while a child program runs
    // and never held across a call into another member that takes it.
    static std::mutex sStateMutex;

private:
    PayloadsManager();
    PayloadsManager(const PayloadsManager&) = delete;
    PayloadsManager& operator=(const PayloadsManager&) = delete;
};
