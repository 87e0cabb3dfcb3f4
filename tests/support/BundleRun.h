// End-to-end runs of the built program: a fresh temporary root (QUARNIX_ROOT) holding a patch
// folder with a copy of build/Quarnix.app, the program run there as a child process, and what
// the run left behind (exit status, standard output and error, the log, the update-manager
// report).
//
//   testsupport::BundleRun run;                 // $ROOT, $ROOT/patch/Quarnix.app
//   testsupport::RunOptions options;
//   options.args = {"--mode=silent"};
//   options.env["VANTREL_CLIENT_APP_PATH"] = "/Applications/Updater.app";
//   options.asNobody = true;                     // as user 65534 (needs root: CanRunAsNobody)
//   testsupport::RunResult result = run.Run(options);
//   EXPECT_EQ(result.exitStatus, 14);
//
// Put files of the patch folder (setup.xml, extensions/...) under patchFolder() before Run.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

struct RunOptions {
    std::vector<std::string> args;             // the arguments after the program path
    std::map<std::string, std::string> env;    // set for the child (over the defaults below)
    std::vector<std::string> unsetEnv;         // removed from the child's environment
    bool asNobody = false;                     // setpriv --reuid=65534 --regid=65534 --clear-groups
    // Root without the capabilities that override file modes, so that a folder of mode 000
    // cannot be read by the run either (needs CanRunAsNobody).
    bool withoutFileAccessOverride = false;
    std::string stdinText;                     // the child's standard input (not a terminal)
    int timeoutSeconds = 120;                  // the child is killed after this
};

struct RunResult {
    int exitStatus = -1;  // the exit status (0-255); 128 + the signal when a signal ended it
    std::string out;      // standard output
    std::string err;      // standard error
    std::string log;      // $ROOT/tmp/qlm.log after the run ("" when absent)
    std::string report;   // the update-manager report file after the run ("" when absent)

    std::vector<std::string> OutLines() const;
    std::vector<std::string> LogLines() const;
    std::vector<std::string> ReportLines() const;
};

class BundleRun {
public:
    // Makes $ROOT (traversable by user 65534) with "tmp" (mode 1777 like the real one, its lock
    // keys the root's own: LockKeyFolder.h) and copies the built bundle to
    // $ROOT/patch/Quarnix.app. Removed with everything in it at the end. patchSubfolder names the
    // patch folder below the root.
    explicit BundleRun(const std::string& patchSubfolder = "patch");
    ~BundleRun();
    BundleRun(const BundleRun&) = delete;
    BundleRun& operator=(const BundleRun&) = delete;

    const std::string& root() const { return mRoot; }
    const std::string& patchFolder() const { return mPatchFolder; }
    std::string bundle() const { return mPatchFolder + "/Quarnix.app"; }
    std::string executable() const { return bundle() + "/Contents/MacOS/Quarnix"; }
    std::string logPath() const { return mRoot + "/tmp/qlm.log"; }
    // VANTREL_REPORT_FILE of every run (a folder writable by any user); reports are written
    // only when VANTREL_CLIENT_APP_PATH is set.
    std::string reportPath() const { return mRoot + "/vantrel/report.jsonl"; }
    // Where the child's standard output and error go, readable while it runs.
    std::string stdoutPath() const { return mRoot + "/.run-stdout"; }
    std::string stderrPath() const { return mRoot + "/.run-stderr"; }

    // Runs the program with QUARNIX_ROOT, VANTREL_REPORT_FILE, LANG=C.UTF-8 and the options'
    // environment; other QUARNIX_* and VANTREL_* variables and the locale settings (LANGUAGE,
    // LC_ALL, LC_MESSAGES) of the test process are not passed on, so that a run words its texts
    // in English unless a test chooses otherwise. The working directory is the root.
    RunResult Run(const RunOptions& options = RunOptions()) const;
    // Run in two steps, for a test that works with the program while it runs: Start answers the
    // child's process id (the leader of a process group of its own); Wait collects it (the group
    // is killed once timeoutSeconds have passed) and its output.
    pid_t Start(const RunOptions& options) const;
    RunResult Wait(pid_t child, int timeoutSeconds) const;

private:
    TempDir mRootDir;
    std::string mRoot;
    std::string mPatchFolder;
};

// Whether runs as user 65534 are possible here (running as root, setpriv present).
bool CanRunAsNobody();

}  // namespace testsupport
