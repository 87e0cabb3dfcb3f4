#include "ZUVReport.h"

namespace ZUVReport {

Report ForExitCode(int exitCode, int callerID) {
    const bool silentCaller = callerID == 1;
    switch (exitCode) {
        case 0:
        case 29:
            return {"Patcher returned exitCode AppExitCodes::exitSuccess or ErrorCodes::kAlreadyInstalled", 0, false};
        case 26:
            return {"Patcher returned exitCode ErrorCodes::kHigherPatchInstalled", 0, true};
        case 25:
            return {"Patcher returned exitCode ErrorCodes::kNotEnoughDiskSpace", silentCaller ? 4 : 2, !silentCaller};
        case 30:
            return {"Patcher returned exitCode ErrorCodes::kConflictingProcessRunning", silentCaller ? 4 : 2,
                    !silentCaller};
        case 27:
            return {"Patcher returned exitCode ErrorCodes::kBasePayloadNotInstalled", 4, true};
        case 28:
            return {"Patcher returned exitCode ErrorCodes::kRollBack", 4, true};
        case 34:
            return {"Patcher returned exitCode ErrorCodes::kAnotherInstanceRunning", 2, true};
        default:
            return {"Patcher returned exitCode Incomplete/TryAgain, Unknown failure occured.", 2, true};
    }
}

}  // namespace ZUVReport
