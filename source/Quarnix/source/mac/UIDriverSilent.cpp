#include "UIDriverSilent.h"

#include <unistd.h>

#include <map>
#include <string>

#include "ErrorCodes.h"
#include "InstallerEngine.h"
#include "PayloadsManager.h"


UIDriverSilent::UIDriverSilent(InstallerEngine& inEngine) : UIDriver(inEngine) {}

bool UIDriverSilent::HasSufficientCredentials() { return geteuid() == 0; }

bool UIDriverSilent::Run() {
    // The setup lock is taken once per process; the engine keeps it until it is destroyed.
    static bool isSetupLockAcquired = false;

    if (!RootTmpIsReady()) return false;
    PayloadsManager* engine = mEngine.GetPayloadsManager();
    if (engine == nullptr) {
        // A run that could not even read its patches must not end as a success.
        mExitCode = UIDriver::EngineCreationFailureCode();
        PayloadsManager::mErrorCode = mExitCode;
        return false;
    }

    if (!isSetupLockAcquired && !PayloadsManager::AcquireSetupLock()) {
        // Taken as it is: GetErrorCode would let an already-installed patch of the folder turn
        // this into 29, a success, while another installer runs.
        mExitCode = ErrorCodes::kAnotherInstanceRunning;
        PayloadsManager::mErrorCode = mExitCode;
        return false;
    }
    isSetupLockAcquired = true;
    engine->SetPayloadsPrepared(false);

    std::map<std::string, std::string> updates;
    engine->GetUpdatesList(updates);
    if (PayloadsManager::GetErrorCode() != 0 && updates.empty()) {
        mExitCode = PayloadsManager::GetErrorCode();
        return false;
    }

    std::string blocking;
    std::string warning;
    PayloadsManager::IsConflictingProcess(PayloadsManager::sVecConProc, blocking, warning);
    if (!blocking.empty()) {
        mExitCode = ErrorCodes::kConflictingProcessRunning;
        return false;
    }

    engine->InstallPayload(&mEngine, true, true);
    if (PayloadsManager::mErrorCode == ErrorCodes::kMIRLDBError) {
        // Nothing could be prepared: the run fails with the database error, not with success.
        mExitCode = ErrorCodes::kMIRLDBError;
        return false;
    }
    if (PayloadsManager::GetErrorCode() == ErrorCodes::kNotEnoughDiskSpace || updates.empty()) {
        mExitCode = PayloadsManager::GetErrorCode();
        return false;
    }

    std::map<std::string, int> results;
    int result = engine->ProcessPayloads(&mEngine, results);
    if (result == 0) result = PayloadsManager::CheckOptionalPayloadFailure();
    if (result != 0) {
        mExitCode = PayloadsManager::GetErrorCode();
        return false;
    }
    return true;
}
