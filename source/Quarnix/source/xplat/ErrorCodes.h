// The payload engine's error codes: the process-wide outcome of a run (0 is success).
#pragma once

#include <climits>

namespace ErrorCodes {

const int kUnknownError = INT_MAX;  // 0x7FFFFFFF

// An installer session or the Mirl database was not available for a launch.
const int kNoInstallerSession = 12;
const int kNotEnoughDiskSpace = 25;
const int kHigherPatchInstalled = 26;
const int kBasePayloadNotInstalled = 27;
const int kRollBack = 28;
const int kAlreadyInstalled = 29;
const int kConflictingProcessRunning = 30;
const int kMIRLDBError = 31;
const int kAnotherInstanceRunning = 34;

}  // namespace ErrorCodes
