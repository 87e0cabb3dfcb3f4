/*
 * Runs the built bundle as a real process inside a temporary root and collects what it leaves
 * behind. The constructor lays out the folders and copies the bundle; Start prepares arguments and
 * environment, forks and executes; Wait polls until the child ends or its time is up, then reads
 * output, log and report into a RunResult. Run joins the two, while a test that must act during a
 * run calls them separately. Runs of one object share the root and its files, so state left by one
 * run is there for the next.
 */
#include "BundleRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "LockKeyFolder.h"
#include "TestSupport.h"

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// A run need not write a log or a report, so a missing file reads as empty text instead of an
// error.
std::string ReadIfPresent(const std::string& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return std::string();
    return ReadFile(path);
}

bool StartsWith(const std::string& text, const char* head) { return text.compare(0, std::strlen(head), head) == 0; }

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& settings,
                                          const std::vector<std::string>& unset) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string::size_type equals = text.find('=');
        if (equals == std::string::npos) continue;
        std::string name = text.substr(0, equals);
        // Settings of the calling shell must not steer the run. An inherited LC_ALL, for instance,
        // would override the LANG that Start sets.
        if (StartsWith(name, "QUARNIX_") || StartsWith(name, "VANTREL_") || name == "LANGUAGE" ||
            name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG")
            continue;
        variables[name] = text.substr(equals + 1);
    }
    for (const auto& setting : settings) variables[setting.first] = setting.second;
    // Removal comes last, so a test can also take away a variable that Start sets by default, such
    // as VANTREL_REPORT_FILE.
    for (const std::string& name : unset) variables.erase(name);
    std::vector<std::string> result;
    for (const auto& variable : variables) result.push_back(variable.first + "=" + variable.second);
    return result;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve has
// used them.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> RunResult::OutLines() const { return SplitLines(out); }
std::vector<std::string> RunResult::LogLines() const { return SplitLines(log); }
std::vector<std::string> RunResult::ReportLines() const { return SplitLines(report); }

bool CanRunAsNobody() {
    // Switching to another user takes root rights as well as the setpriv tool.
    return geteuid() == 0 && (access("/usr/bin/setpriv", X_OK) == 0 || access("/bin/setpriv", X_OK) == 0);
}

BundleRun::BundleRun(const std::string& patchSubfolder) : mRootDir("quarnix-e2e"), mRoot(mRootDir.path()) {
    mPatchFolder = mRoot + "/" + patchSubfolder;
    chmod(mRoot.c_str(), 0755);
    MakeLockKeyFolder(mRoot + "/tmp");
    // As in a real /tmp, any user may create files here, but the sticky bit keeps ordinary users
    // from removing those of others.
    chmod((mRoot + "/tmp").c_str(), 01777);
    MakeDirs(mRoot + "/Library/Application Support");
    MakeDirs(mRoot + "/vantrel");
    chmod((mRoot + "/vantrel").c_str(), 01777);
    MakeDirs(mPatchFolder);
    // Every folder between the root and the patch folder must be traversable by user 65534.
    for (std::string folder = mPatchFolder; folder.size() > mRoot.size(); folder = fs::path(folder).parent_path())
        chmod(folder.c_str(), 0755);
    // Links inside the bundle are copied as links, so its structure stays as built.
    fs::copy(QUARNIX_BUNDLE_DIR, bundle(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

BundleRun::~BundleRun() {}

pid_t BundleRun::Start(const RunOptions& options) const {
    std::string outPath = stdoutPath();
    std::string errPath = stderrPath();
    std::string inPath = mRoot + "/.run-stdin";
    WriteFile(inPath, options.stdinText);

    std::map<std::string, std::string> settings;
    settings["QUARNIX_ROOT"] = mRoot;
    settings["VANTREL_REPORT_FILE"] = reportPath();
    settings["LANG"] = "C.UTF-8";
    // Applied after the defaults, so a test can replace any of them.
    for (const auto& setting : options.env) settings[setting.first] = setting.second;
    std::vector<std::string> environment = ChildEnvironment(settings, options.unsetEnv);

    std::vector<std::string> argv;
    const bool throughSetpriv = options.asNobody || options.withoutFileAccessOverride;
    if (throughSetpriv) argv.push_back("setpriv");
    if (options.asNobody) argv.insert(argv.end(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    // Root normally passes file permission checks through these two capabilities. On exec, root
    // regains what is in the inheritable or bounding set, so they have to leave both for mode bits
    // to bind the run.
    if (options.withoutFileAccessOverride)
        argv.insert(argv.end(), {"--inh-caps=-dac_override,-dac_read_search",
                                 "--bounding-set=-dac_override,-dac_read_search"});
    argv.push_back(executable());
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // Built before the fork, once argv is complete; a later push_back could move the strings and
    // leave the pointers dangling.
    std::vector<char*> argvPointers = CStrings(argv);
    std::vector<char*> environmentPointers = CStrings(environment);
    std::string program = throughSetpriv ? (access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv" : "/bin/setpriv")
                                         : executable();

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // A group of its own, so that a run that overstays is ended with everything it started.
        setpgid(0, 0);
        // Opened before setpriv changes the user, so user 65534 needs no right to create files in
        // the root folder.
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 marks a failed setup and 127 a failed execve. _exit skips the exit handlers and the
        // buffered output inherited from the test program.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(mRoot.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argvPointers.data(), environmentPointers.data());
        _exit(127);
    }
    return child;
}

RunResult BundleRun::Wait(pid_t child, int timeoutSeconds) const {
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        // An interrupted waitpid is simply tried again on the next pass.
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            // The child makes its own group, which may not exist yet if it was barely scheduled,
            // so it is also signalled directly. A run killed here reports 128 + 9 = 137.
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);

    result.out = ReadIfPresent(stdoutPath());
    result.err = ReadIfPresent(stderrPath());
    // Start empties the two output files but not the log or the report, so these can still hold
    // lines from an earlier run.
    result.log = ReadIfPresent(logPath());
    result.report = ReadIfPresent(reportPath());
    return result;
}

RunResult BundleRun::Run(const RunOptions& options) const { return Wait(Start(options), options.timeoutSeconds); }

}  // namespace testsupport
