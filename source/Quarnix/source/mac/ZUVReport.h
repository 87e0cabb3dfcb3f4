// Which result the update manager is told for an exit code of the run.
#pragma once

namespace ZUVReport {

struct Report {
    const char* logLine;  // the line logged before the report (after the "QLM: _info_: " prefix)
    int resultCode;       // 0 success, 2 incomplete (may be tried again), 4 failed
    bool sendMessage;     // whether the run's message goes with the result
};

// The report for an exit code; callerID 1 is the update manager's silent caller.
Report ForExitCode(int exitCode, int callerID);

}  // namespace ZUVReport
