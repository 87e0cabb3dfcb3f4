// The run's last steps once InstallerEngine::Main is over: the failed run's message, the report to
// the update manager and the session's closing log lines. main takes them when Main returns; a
// graphical run that must end where it stands (its display lost while its startup alert is up)
// takes them all at once from there.
#pragma once

class InstallerEngine;

namespace RunEnd {

// Words the message of a run that ended with exitCode (none for 0, or without an engine) and, when
// the update manager launched the program, reports the result to it (logging the report's line).
void ReportResult(InstallerEngine* engine, int exitCode, bool underZUV);

// Logs "Ending the Patch Session", closes the log and flushes standard output.
void CloseSession();

// The whole end of a run from inside Main, for a process that ends right after: Main's closing
// steps with exitCode (the engine's mExitCode becomes it), the report and the session's closing
// lines. The engine and its driver are not destroyed. Answers exitCode.
int EndFromInsideMain(InstallerEngine& engine, int exitCode);

}  // namespace RunEnd
