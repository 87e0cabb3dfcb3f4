// Benchmark of the conflicting-application check against programs another user runs from one
// bundle whose Info.plist is large: a silent run with N such programs running (60 by default)
// from a bundle whose Info.plist holds K keys (30,000 by default), once with programs that no
// patch names ("harmless") and once with programs a patch names as blocking ("orvexblk", with a
// number of the benchmark's own after it). For each
// repeat and program, the run's wall time, and the exit status of a second run started one second
// after the first (34 when the first still held the patch lock and turned it away). The patch's
// installer host fails, so every run reaches the check and nothing gets installed. Prints every
// run, then min and median. Not a test: run it with scripts/bench-scan (as root, which the silent
// mode needs).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchChild.h"
#include "HostFixture.h"
#include "MeasureInChild.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

const char* const kBase = "{B0000000-0000-4000-8000-00000000000B}";
const char* const kPatchCode = "{A1000000-0000-4000-8000-000000000001}";
const char* const kSessionID = "BENCH";
const int kMaxBundles = 4;

struct Measure {
    int firstExit[kMaxBundles] = {-1, -1, -1, -1};
    int secondExit[kMaxBundles] = {-1, -1, -1, -1};
    double firstSeconds[kMaxBundles] = {};
};

// The name the patch gives its blocking application: one of this benchmark's own, so that
// programs other tests on the machine run never block its runs.
std::string BlockingName() { return "orvexblk" + std::to_string(getppid()); }

std::string InfoPlist(int keys) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                      "<key>CFBundleName</key><string>Big Bundle</string>\n";
    for (int i = 0; i < keys; ++i) xml += "<key>k" + std::to_string(i) + "</key><true/>\n";
    return xml + "</dict></plist>\n";
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int ExitOf(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return StatusOf(status);
}

// Runs the program twice: the second run starts one second after the first. The first run's
// wall time and both exit statuses.
void RunTwice(const std::string& executable, const std::vector<std::string>& env, double* seconds, int* firstExit,
              int* secondExit) {
    typedef std::chrono::steady_clock Clock;
    const Clock::time_point start = Clock::now();
    const pid_t first = Spawn({executable, "--mode=silent"}, env);
    pid_t second = -1;
    *firstExit = -1;
    for (bool firstEnded = first <= 0; !firstEnded || second < 0;) {
        if (!firstEnded) {
            int status = 0;
            if (waitpid(first, &status, WNOHANG) == first) {
                firstEnded = true;
                *seconds = std::chrono::duration<double>(Clock::now() - start).count();
                *firstExit = StatusOf(status);
            }
        }
        if (second < 0 && Clock::now() - start >= std::chrono::seconds(1))
            second = Spawn({executable, "--mode=silent"}, env);
        if (!firstEnded || second < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    *secondExit = ExitOf(second);
}

// One root with the programs running, each bundle's program run there in turn. QUARNIX_ROOT is
// read once per process by the fixture's database calls: the caller runs this in a child.
Measure MeasureOnce(const std::string& programName, int programs, int keys, const std::vector<std::string>& bundles) {
    Measure measure;
    char pattern[] = "/tmp/quarnix-bench-scan-XXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("QUARNIX_ROOT", root.c_str(), 1);
    fs::create_directories(root + "/tmp");
    fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(root + "/Library/Application Support");
    const std::string patchFolder = root + "/patch";
    fs::create_directories(patchFolder);
    const hostfixture::BaseProduct base = hostfixture::SuiteInSession(root, kBase, kSessionID, "C1");
    std::string error;
    if (!hostfixture::InstallBaseProduct(root, base, QUARNIX_TEST_HOST_PATH, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    hostfixture::SetHostExit(root, kSessionID, "*", 1);
    hostfixture::Patch patch;
    patch.code = kPatchCode;
    patch.parentCode = kBase;
    patch.blockingProcesses = {BlockingName()};
    hostfixture::AddPatch(patchFolder, patch);

    fs::create_directories(root + "/Big.app/Contents");
    {
        std::FILE* plist = std::fopen((root + "/Big.app/Contents/Info.plist").c_str(), "w");
        const std::string text = InfoPlist(keys);
        std::fwrite(text.data(), 1, text.size(), plist);
        std::fclose(plist);
    }
    const std::string name = programName == "orvexblk" ? BlockingName() + "x" : programName;
    const std::string program = root + "/Big.app/" + name;
    fs::copy_file("/bin/sleep", program);
    std::vector<pid_t> running;
    for (int i = 0; i < programs; ++i) running.push_back(Spawn({program, "600"}, {}));

    const std::vector<std::string> env = {"QUARNIX_ROOT=" + root, "PATH=/usr/bin:/bin"};
    for (std::size_t b = 0; b < bundles.size(); ++b) {
        std::error_code ignored;
        fs::remove_all(patchFolder + "/Quarnix.app", ignored);
        fs::copy(bundles[b], patchFolder + "/Quarnix.app", fs::copy_options::recursive);
        RunTwice(patchFolder + "/Quarnix.app/Contents/MacOS/Quarnix", env, &measure.firstSeconds[b],
                 &measure.firstExit[b], &measure.secondExit[b]);
    }
    for (pid_t pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    hostfixture::RemoveLocks(root);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return measure;
}

}  // namespace

// Arguments: --repeat=N (default 3), --programs=N (default 60), --keys=N (default 30000), and
// --bundle=PATH (up to four times) to measure these bundles side by side instead of the built one.
int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "the silent mode needs root\n");
        return 1;
    }
    int repeats = 3, programs = 60, keys = 30000;
    std::vector<std::string> bundles;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--repeat=", 9) == 0) repeats = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--programs=", 11) == 0) programs = std::max(1, std::atoi(argv[i] + 11));
        else if (std::strncmp(argv[i], "--keys=", 7) == 0) keys = std::max(0, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--bundle=", 9) == 0) bundles.push_back(argv[i] + 9);
    }
    if (bundles.empty()) bundles.push_back(QUARNIX_BUNDLE_DIR);
    if (bundles.size() > static_cast<std::size_t>(kMaxBundles)) {
        std::fprintf(stderr, "at most %d bundles\n", kMaxBundles);
        return 1;
    }
    for (std::size_t b = 0; b < bundles.size(); ++b) std::printf("program %zu: %s\n", b + 1, bundles[b].c_str());
    std::printf("%d programs running from one bundle whose Info.plist holds %d keys\n\n", programs, keys);
    std::printf("%-10s %4s %8s %10s %6s %12s\n", "programs", "run", "program", "first s", "exit", "second exit");
    struct Row {
        std::string name;
        std::size_t bundle;
        std::vector<double> seconds;
        std::string secondExits;
    };
    std::vector<Row> rows;
    for (const char* name : {"harmless", "orvexblk"}) {
        std::vector<Row> named;
        for (std::size_t b = 0; b < bundles.size(); ++b) named.push_back(Row{name, b, {}, ""});
        for (int run = 1; run <= repeats; ++run) {
            Measure m;
            if (!bench::MeasureInChild<Measure>([&] { return MeasureOnce(name, programs, keys, bundles); }, &m))
                return 1;
            for (std::size_t b = 0; b < bundles.size(); ++b) {
                std::printf("%-10s %4d %8zu %10.3f %6d %12d\n", name, run, b + 1, m.firstSeconds[b], m.firstExit[b],
                            m.secondExit[b]);
                named[b].seconds.push_back(m.firstSeconds[b]);
                named[b].secondExits += (named[b].secondExits.empty() ? "" : ",") + std::to_string(m.secondExit[b]);
            }
            std::fflush(stdout);
        }
        rows.insert(rows.end(), named.begin(), named.end());
    }
    std::printf("\n%-10s %8s %22s  %s\n", "programs", "program", "first run s min / med", "second runs' exits");
    for (const Row& row : rows) {
        const bench::Spread spread = bench::SpreadOf(row.seconds);
        std::printf("%-10s %8zu %10.3f / %-9.3f  %s\n", row.name.c_str(), row.bundle + 1, spread.min, spread.median,
                    row.secondExits.c_str());
    }
    return 0;
}
