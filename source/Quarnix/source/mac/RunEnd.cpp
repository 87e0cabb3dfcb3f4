/*
 * Turns an exit code into a report for the update manager and closes the log after it, in that
 * order because the report writes a log line of its own.
 */
#include "RunEnd.h"

#include <cstdio>
#include <string>

#include "CFStringUtilities.h"
#include "InstallerEngine.h"
#include "QLMLogger.h"
#include "ZUVReport.h"
#include "ZUVVantrelWrapper.h"

namespace RunEnd {

void ReportResult(InstallerEngine* engine, int exitCode, bool underZUV) {
    std::string message;
    // Worded before the underZUV check, so RunErrorMessage is called for a failed run even when no
    // report follows.
    if (engine != nullptr && exitCode != AppExitCodes::exitSuccess) message = engine->RunErrorMessage();
    if (!underZUV) return;
    const int callerID = engine != nullptr ? engine->mCallerID : InstallerEngine::kCallerDefault;
    ZUVReport::Report report = ZUVReport::ForExitCode(exitCode, callerID);
    QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", report.logLine);
    if (report.sendMessage)
        ZUVVantrelWrapper::setVantrel(report.resultCode, UTF8StdStringToNSString(message));
    else
        ZUVVantrelWrapper::setVantrel(report.resultCode);
}

void CloseSession() {
    QLM_Logger_Log("%s: %s: Ending the Patch Session\n", "QLM", "_info_");
    QLM_Logger_End();
    std::fflush(stdout);
}

int EndFromInsideMain(InstallerEngine& engine, int exitCode) {
    // Set first, so the engine already holds this code while FinishMain runs.
    engine.mExitCode = exitCode;
    engine.FinishMain();
    ReportResult(&engine, exitCode, ZUVVantrelWrapper::runningUnderZUV());
    CloseSession();
    return exitCode;
}

}  // namespace RunEnd
