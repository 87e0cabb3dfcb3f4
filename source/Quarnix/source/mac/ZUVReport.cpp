/*
 * Translates the run's exit code into the log line, result code and message flag meant for the
 * update manager, through one switch that neither logs nor sends anything itself.
 */
#include "ZUVReport.h"

#include "ErrorCodes.h"
#include "InstallerEngine.h"

namespace ZUVReport {

Report ForExitCode(int exitCode, int callerID) {
    // Matters for two cases only, low disk space and a conflicting process: the silent caller gets
    // 4 without the message, any other caller gets 2 with it.
    const bool silentCaller = callerID == InstallerEngine::kCallerZUVSilent;
    switch (exitCode) {
        case AppExitCodes::exitSuccess:
        case ErrorCodes::kAlreadyInstalled:
            return {"Patcher returned exitCode AppExitCodes::exitSuccess or ErrorCodes::kAlreadyInstalled", 0, false};
        // Counts as success like the case above, but the run's message goes along.
        case ErrorCodes::kHigherPatchInstalled:
            return {"Patcher returned exitCode ErrorCodes::kHigherPatchInstalled", 0, true};
        case ErrorCodes::kNotEnoughDiskSpace:
            return {"Patcher returned exitCode ErrorCodes::kNotEnoughDiskSpace", silentCaller ? 4 : 2, !silentCaller};
        case ErrorCodes::kConflictingProcessRunning:
            return {"Patcher returned exitCode ErrorCodes::kConflictingProcessRunning", silentCaller ? 4 : 2,
                    !silentCaller};
        case ErrorCodes::kBasePayloadNotInstalled:
            return {"Patcher returned exitCode ErrorCodes::kBasePayloadNotInstalled", 4, true};
        case ErrorCodes::kRollBack:
            return {"Patcher returned exitCode ErrorCodes::kRollBack", 4, true};
        case ErrorCodes::kAnotherInstanceRunning:
            return {"Patcher returned exitCode ErrorCodes::kAnotherInstanceRunning", 2, true};
        // An exit code without a case of its own is reported as 2 with the message, so a new code
        // lands here until it is given one.
        default:
            return {"Patcher returned exitCode Incomplete/TryAgain, Unknown failure occured.", 2, true};
    }
}

}  // namespace ZUVReport
