// PayloadsManager: the install entry points and the launch pass of the installer host.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "FileSystemUtils.h"
#include "FileSystemUtilsPrivileges.h"
#include "InstallerEngine.h"
#include "PayloadsManager.h"
#include "PayloadsManagerQueue.h"
#include "PayloadsManagerSessions.h"
#include "PayloadsManagerUtils.h"
#include "QLMLogger.h"
#include "TORVConstants.h"
#include "mirl.h"

namespace {

// The progress range handed to each launch. It stops at 99 because ProcessPayloads sets 100 itself
// once the run has ended.
const int kProgressStart = 0;
const int kProgressEnd = 99;

bool Contains(const std::vector<std::string>& codes, const std::string& code) {
    for (const std::string& entry : codes)
        if (entry == code) return true;
    return false;
}

// Lends the launches of one pass what their session copies learn, for as long as the pass runs.
class CopiesOfPass {
public:
    // The engine holds a bare pointer to a member of this object, so the object must outlive each
    // launch of the pass. The destructor resets the pointer even when a launch throws.
    explicit CopiesOfPass(PayloadsManager& engine) : mEngine(engine) { mEngine.mLaunchCopies = &mCopies; }
    ~CopiesOfPass() { mEngine.mLaunchCopies = nullptr; }
    // A copy would reset the engine's pointer when destroyed, while the pass is still running.
    CopiesOfPass(const CopiesOfPass&) = delete;
    CopiesOfPass& operator=(const CopiesOfPass&) = delete;

private:
    PayloadsManager& mEngine;
    PayloadsManagerUtils::CopyCache mCopies;
};

// The launch pass: critical entries, the driver, optional entries, then the rest.
void LaunchPass(PayloadsManager& engine, int& launchResult) {
    CopiesOfPass copies(engine);
    mirliSession* session = nullptr;
    int opened = mirlOpenSessionNoCreate(&session);
    if (opened != 0) session = nullptr;
    // With an empty queue a failed open is harmless, since no launch needs the database; otherwise
    // the engine is marked unreadable.
    if (opened != 0 && !engine.mQueuedCodes.empty()) engine.SetMirlUnreadable(opened, "opening it for the launches");

    // Handles one queue entry; index i addresses the same launch in each of the parallel mQueued
    // lists. The answer is whether launchResult is 0. For an entry that StillToLaunch turns down
    // nothing is launched or recorded, and the answer rests on the value launchResult then holds.
    auto launch = [&](size_t i) {
        if (!PayloadsManagerUtils::StillToLaunch(engine, session, i, launchResult)) return launchResult == 0;
        launchResult = engine.LaunchMainSetupAndInstallPatch(
            engine.mQueuedCodes[i], engine.mQueuedParentCodes[i], session, engine.mQueuedSessionIDs[i],
            engine.mQueuedSessionFolders[i], engine.mQueuedInstallDirs[i], engine.mQueuedMediaFolders[i],
            engine.mQueuedRequiredBytes[i], engine.mQueuedDisplayNames[i], kProgressStart, kProgressEnd,
            engine.mQueuedProxyPaths[i]);
        engine.RecordLaunchResult(engine.mQueuedCodes[i], engine.mQueuedDisplayNames[i], launchResult);
        return launchResult == 0;
    };

    const size_t count = engine.mQueuedCodes.size();
    const PayloadsManagerSetup::DataStore* setup = engine.mSetupData;
    // The value count stands for "no driver queued": with three entries, a driver found second
    // gives 1, and none gives 3.
    size_t driver = count;
    if (setup != nullptr && !setup->driverCode.empty()) {
        // Stops at the first match. A patch is queued once per installer session, so its code can
        // occur again; those later entries are left to the other steps.
        for (size_t i = 0; i < count && driver == count; ++i)
            if (engine.mQueuedCodes[i] == setup->driverCode) driver = i;
    }

    bool aborted = false;
    if (count != 0 && setup != nullptr && !setup->criticalCodes.empty()) {
        for (size_t i = 0; i < count && !aborted; ++i) {
            // The driver is passed over here even if it is also listed as critical, because it has
            // its own step after this one.
            if (!Contains(setup->criticalCodes, engine.mQueuedCodes[i]) || engine.mQueuedLaunched[i] || i == driver)
                continue;
            if (!launch(i)) {
                QLM_Logger_Log("%s: %s: Critical Payload Install Failed, Aborting the Patch Install Session\n", "QLM",
                               "_info_");
                aborted = true;
            } else {
                // Marked only on success, so this flag does not keep a failed critical entry out
                // of a later pass over the same queue.
                engine.mQueuedLaunched[i] = 1;
            }
        }
    }
    if (count != 0 && !aborted && driver != count && !engine.mQueuedLaunched[driver]) {
        // Marked before the launch, unlike a critical entry, so a driver that fails still counts
        // as launched.
        engine.mQueuedLaunched[driver] = 1;
        if (!launch(driver)) {
            QLM_Logger_Log("%s: %s: Driver Payload Install Failed, Aborting the Patch Install Session\n", "QLM",
                           "_info_");
            aborted = true;
        }
    }
    if (count != 0 && !aborted && setup != nullptr && !setup->optionalCodes.empty()) {
        for (size_t i = 0; i < count; ++i) {
            if (!Contains(setup->optionalCodes, engine.mQueuedCodes[i]) || engine.mQueuedLaunched[i]) continue;
            // The answer is ignored on purpose of the order: an optional entry that fails does not
            // set aborted, and the loop goes on to the next one.
            launch(i);
            engine.mQueuedLaunched[i] = 1;
        }
    }
    // Takes whatever the earlier steps left unmarked. Without setup data those steps are all
    // skipped, and the whole queue is launched here in queue order.
    if (count != 0 && !aborted) {
        for (size_t i = 0; i < count; ++i) {
            if (engine.mQueuedLaunched[i]) continue;
            launch(i);
            engine.mQueuedLaunched[i] = 1;
        }
    }

    // Reached after an abort too: the proxy records loaded by the prepare pass are freed and the
    // session is closed whether or not the launches succeeded.
    PayloadsManagerQueue::DeleteInstalledProxies(engine);
    if (session != nullptr) mirlCloseSession(session);
}

}  // namespace

// Prepares the queue once and then launches it. The prepared flag links separate calls: a call
// with inPrepareOnly builds the queue, and a later call without inReset launches that same queue
// instead of building it again.
int PayloadsManager::InstallPayload(InstallerEngine* inEngine, bool inPrepareOnly, bool inReset) {
    QLM_Logger_Log("%s: %s: Called PayloadsManager::InstallPayload\n", "QLM", "_info_");
    int launchResult = 0;
    if (inReset) {
        // The queue has to be emptied together with the prepared flag: the prepare pass appends to
        // the lists, so old entries left in them would be queued a second time.
        PayloadsManagerQueue::ClearQueue(*this);
        PayloadsManagerQueue::DeleteInstalledProxies(*this);
        SetPayloadsPrepared(false);
        mErrorCode = 0;
    }

    if (IsMirlUnreadable()) {
        // Like a Mirl that cannot be opened: nothing to prepare from, nothing to launch.
        QLM_Logger_Log("%s: %s: MIRL DB Error\n", "QLM", "_info_");
        mErrorCode = ErrorCodes::kMIRLDBError;
        SetPayloadsPrepared(true);
        return ErrorCodes::kNoInstallerSession;
    }

    std::map<std::string, std::string> updates;
    GetUpdatesList(updates);
    // With no updates to install, an error found earlier is the answer. The check must come before
    // the prepare pass, which sets mErrorCode back to 0.
    if (updates.empty() && mErrorCode != 0) {
        SetPayloadsPrepared(true);
        return mErrorCode;
    }

    // The pass answers false when Mirl could not be opened or its reads failed. A shortage of disk
    // space does not make it false; it arrives in launchResult, which the launch pass then starts
    // from.
    if (!ArePayloadsPrepared() && !PayloadsManagerQueue::PreparePass(*this, inEngine, launchResult))
        return ErrorCodes::kNoInstallerSession;
    if (ArePayloadsPrepared() && !inPrepareOnly) LaunchPass(*this, launchResult);

    QLM_Logger_Log("%s: %s: Returning from PayloadsManager::InstallPayload\n", "QLM", "_info_");
    return launchResult;
}

// Answers 0 when nothing failed, 1 when the run was told to stop before installing, and 2 on a
// failure or an exception. The loop only looks for the first payload that can be installed; one
// InstallPayload call for it covers the whole queue.
int PayloadsManager::ProcessPayloads(InstallerEngine* inEngine, std::map<std::string, int>& outResults) {
    QLM_Logger_Log("%s: %s: Called PayloadsManager::ProcessPayloads\n", "QLM", "_info_");
    int result = 0;
    try {
        for (auto it = PayloadsBegin(); it != PayloadsEnd(); ++it) {
            // Asked before each payload looked at, so a stop takes effect here only until the
            // install call begins.
            if (!ShouldContinueInstall()) {
                result = 1;
                break;
            }
            PayloadAccessor* accessor = it->second;
            if (accessor == nullptr || accessor->mAlreadyUpdated || accessor->mParentNotInstalled) continue;
            SetProgressCurrentPayload(accessor->mProxyData != nullptr ? accessor->mProxyData->productName : "");
            int value = InstallPayload(inEngine, false, false);
            // The value describes the whole queue, though it is filed under this one payload.
            // insert keeps a result already present for the same key.
            outResults.insert(std::make_pair(it->first, value));
            if (value != 0) {
                MapErrorCodeToJSError(mProgress, value);
                result = 2;
            }
            // The queue has been handled by the single call above; going on would run
            // InstallPayload again for the next payload.
            break;
        }
    } catch (...) {
        QLM_Logger_Log("%s: %s: Caught an exception in PayloadsManager::ProcessPayloads\n", "QLM", "_info_");
        result = 2;
    }
    // Set on each path out of the loop, failures and exceptions included, so the progress ends at
    // 100 whatever the result.
    SetProgressPercentage(100);
    QLM_Logger_Log("%s: %s: Returning from PayloadsManager::ProcessPayloads with return Value %d\n", "QLM", "_info_",
                   result);
    return result;
}

// Runs the installer host for one queue entry: record the install folder, copy the patch into the
// session, then launch. The two unnamed parameters, which LaunchPass fills with the install folder
// and the required bytes, are not used.
int PayloadsManager::LaunchMainSetupAndInstallPatch(std::string inOrvexCode, std::string inParentOrvexCode,
                                                    mirliSession*& ioSession, std::string inSessionID,
                                                    FileSystemPath inSessionFolder, FileSystemPath,
                                                    FileSystemPath inMediaFolder, unsigned long long,
                                                    std::string inDisplayName, int inProgressStart,
                                                    int inProgressEnd, FileSystemPath inProxyPath) {
    QLM_Logger_Log("%s: %s: Called PayloadsManager::LaunchMainSetupAndInstallPatch with orvexCode %s and "
                   "parentSessionID %s\n", "QLM", "_info_", inOrvexCode.c_str(), inSessionID.c_str());
    // Checked before anything is written or copied, so an entry without a session leaves the
    // database and the folders untouched.
    if (inSessionID.empty()) return ErrorCodes::kNoInstallerSession;

    // Must come before the launch, because it commits or rolls back its writes and so leaves the
    // database free for the installer host.
    UpdateInstallDirInMirlIfNeeded(ioSession, inParentOrvexCode);

    FileSystemPath sessionExtensions(inSessionFolder);
    sessionExtensions.AppendUTF8Segment("extensions");
    // The installer host would install whatever part of the patch reached the session: a copy
    // that is not complete launches nothing, and fails the patch as a failed launch does.
    if (!CopyPatchIntoSession(inProxyPath, inMediaFolder, inSessionFolder)) {
        QLM_Logger_Log("%s: %s: Cannot install %s: its files could not all be copied into installer session %s\n",
                       "QLM", "_info_", inOrvexCode.c_str(), inSessionID.c_str());
        PayloadsManagerUtils::BlindDeleteProxyFile(inProxyPath, sessionExtensions);
        QLM_Logger_Log("%s: %s: Returning from PayloadsManager::LaunchMainSetupAndInstallPatch with exit code: %d\n",
                       "QLM", "_info_", ErrorCodes::kRollBack);
        return ErrorCodes::kRollBack;
    }

    // The working directory belongs to the whole process, and this method does not set it back
    // afterwards.
    FileSystemUtils::SetWorkingDirectory(inSessionFolder);

    const std::string session = inSessionFolder.AsUTF8String();
    // The program comes first, then one element per argument. They are joined with spaces only for
    // the log, where a path containing a space looks like two arguments.
    std::vector<std::string> command = {
        session + "/Setup.app/Contents/MacOS/Setup",
        "--extensionsOnly=1",
        "--orvexCodeList=" + inOrvexCode,
        "--mode=silent",
        "--extensionMediaPath=" + inMediaFolder.AsUTF8String(),
        "--appPath=" + session + "/Setup.app",
        "--parentSessionID=" + inSessionID,
        "--skipProcessCheck=1",
    };

    SetProgressCurrentPayload(inDisplayName);
    int exitCode = FileSystemUtils::RunApplicationWithPrivileges(command, &mProgressPercentage, inProgressStart,
                                                                 inProgressEnd);

    QLM_Logger_Log("%s: %s: Launched the Main Setup with Command\n", "QLM", "_info_");
    std::string line;
    for (const std::string& argument : command) line += argument + " ";
    QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", line.c_str());

    int result = 0;
    // Each non-zero exit code becomes kRollBack: an exit code of 7 and one of 1 look the same to
    // the caller. The proxy file is removed as it is after an incomplete copy.
    if (exitCode != 0) {
        PayloadsManagerUtils::BlindDeleteProxyFile(inProxyPath, sessionExtensions);
        result = ErrorCodes::kRollBack;
    }
    QLM_Logger_Log("%s: %s: Returning from PayloadsManager::LaunchMainSetupAndInstallPatch with exit code: %d\n",
                   "QLM", "_info_", result);
    return result;
}

// Writes moved install folders and config paths to Mirl in one transaction. A null session, as
// LaunchPass passes when it could not open the database, makes it do nothing.
void PayloadsManager::UpdateInstallDirInMirlIfNeeded(mirliSession* inSession, std::string inParentOrvexCode) {
    if (inSession == nullptr) return;
    // The classification found a move under the product's effective code and its installed
    // payload; both are written, or the next run would find the same move again.
    std::set<std::string> codes{inParentOrvexCode};
    auto relocated = mapRelocatedCodes.find(inParentOrvexCode);
    // The set drops duplicates, so a parent code that is also among its relocated codes is written
    // once.
    if (relocated != mapRelocatedCodes.end()) codes.insert(relocated->second.begin(), relocated->second.end());
    for (const std::string& code : codes) {
        // Looked up with find, so a code without a recorded folder is skipped and no empty entry
        // is added to the map.
        auto installDir = mapInstallDir.find(code);
        if (installDir != mapInstallDir.end()) {
            const char* key = TORVConstants::kMIRLPropINSTALLDIR.c_str();
            mirlSetPayloadData(inSession, code.c_str(), kMirlDomainInstall, key, installDir->second.c_str());
            mirlSetPayloadData(inSession, code.c_str(), kMirlDomainInstallerData, key, installDir->second.c_str());
        }
        // Independent of the folder above: a code may have either value, both or neither.
        auto configPath = mapZNQConfigPath.find(code);
        if (configPath != mapZNQConfigPath.end()) {
            mirlSetPayloadData(inSession, code.c_str(), kMirlDomainInstall,
                               TORVConstants::kMIRLPropZNQConfigPath.c_str(), configPath->second.c_str());
        }
    }
    // The installer host writes the same database: no transaction of ours may stay open while it
    // runs, so a commit that fails is rolled back.
    int result = mirlSessionCommit(inSession);
    // The failure goes to the log only. Nothing is returned, so the caller carries on with the
    // copy and the launch.
    if (result != 0) {
        QLM_Logger_Log("%s: %s: MIRL DB Error %d committing the install folder of %s, rolled back\n", "QLM",
                       "_info_", result, inParentOrvexCode.c_str());
        mirlSessionRollback(inSession);
    }
}
