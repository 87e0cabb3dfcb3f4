// The report to the update manager for each exit code.
#include <gtest/gtest.h>

#include <string>

#include "ZUVReport.h"

// Pins down, as a table, how ZUVReport::ForExitCode turns an exit code and a caller ID into a
// result code, a message flag and a log line. Each row is checked on its own, without environment
// or fixture.
TEST(ZUVReport, ResultAndMessageFollowTheExitCode) {
    struct Case {
        int exitCode;
        int callerID;
        int result;
        bool message;
        const char* logLine;
    };
    // The log lines are compared character by character, so a change of wording has to be made
    // here and in the code together.
    const char* success = "Patcher returned exitCode AppExitCodes::exitSuccess or ErrorCodes::kAlreadyInstalled";
    const char* unknown = "Patcher returned exitCode Incomplete/TryAgain, Unknown failure occured.";
    const char* disk = "Patcher returned exitCode ErrorCodes::kNotEnoughDiskSpace";
    const char* conflict = "Patcher returned exitCode ErrorCodes::kConflictingProcessRunning";
    // Among the codes tried with both callers, just 25 and 30 depend on the caller: 25 gives
    // result 4 without a message for caller 1, but 2 with a message for caller 2. Codes without a
    // case of their own, such as 12 or -1, get result 2 and the unknown-failure line.
    const Case cases[] = {
        {0, 2, 0, false, success},
        {0, 1, 0, false, success},
        {29, 2, 0, false, success},
        {29, 1, 0, false, success},
        {26, 2, 0, true, "Patcher returned exitCode ErrorCodes::kHigherPatchInstalled"},
        {26, 1, 0, true, "Patcher returned exitCode ErrorCodes::kHigherPatchInstalled"},
        {25, 1, 4, false, disk},
        {25, 2, 2, true, disk},
        {30, 1, 4, false, conflict},
        {30, 2, 2, true, conflict},
        {27, 1, 4, true, "Patcher returned exitCode ErrorCodes::kBasePayloadNotInstalled"},
        {27, 2, 4, true, "Patcher returned exitCode ErrorCodes::kBasePayloadNotInstalled"},
        {28, 2, 4, true, "Patcher returned exitCode ErrorCodes::kRollBack"},
        {34, 1, 2, true, "Patcher returned exitCode ErrorCodes::kAnotherInstanceRunning"},
        {34, 2, 2, true, "Patcher returned exitCode ErrorCodes::kAnotherInstanceRunning"},
        {1, 2, 2, true, unknown},
        {2, 2, 2, true, unknown},
        {5, 2, 2, true, unknown},
        {12, 1, 2, true, unknown},
        {14, 1, 2, true, unknown},
        {31, 2, 2, true, unknown},
        {9999, 2, 2, true, unknown},
        {-1, 2, 2, true, unknown},
    };
    for (const Case& c : cases) {
        ZUVReport::Report report = ZUVReport::ForExitCode(c.exitCode, c.callerID);
        // Names the failing row, for example "25/1".
        std::string label = std::to_string(c.exitCode) + "/" + std::to_string(c.callerID);
        EXPECT_EQ(report.resultCode, c.result) << label;
        EXPECT_EQ(report.sendMessage, c.message) << label;
        EXPECT_STREQ(report.logLine, c.logLine) << label;
    }
}
