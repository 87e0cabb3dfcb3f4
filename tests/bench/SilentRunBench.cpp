// Benchmark of a whole silent run against the work the run cannot avoid. A patch folder of N
// patches of one installed product, each installed through an installer host that returns at
// once. For each N and each repeat, the program's wall time and peak memory (resident set), then,
// on a second machine root laid out the same way, the work itself: one `cp -a` of the files the
// run copies into the installer session, and the same host started once per patch with the
// program's arguments, working folder and environment, one after the other. Prints every run,
// then min and median of each column and of the ratio. Not a test: run it with scripts/bench (as
// root, which the silent mode needs).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostFixture.h"
#include "MeasureInChild.h"

namespace fs = std::filesystem;

namespace {

const char* const kBase = "{B0000000-0000-4000-8000-00000000000B}";
const char* const kSessionID = "BENCH";

// Programs compared side by side in one run: the built bundle, or the bundles given.
const int kMaxBundles = 4;

struct Measure {
    int patches = 0;
    int workFailures = 0;
    double workSeconds = 0;
    int exitStatus[kMaxBundles] = {-1, -1, -1, -1};
    double programSeconds[kMaxBundles] = {};
    long peakKiB[kMaxBundles] = {};
};

std::string PatchCode(int i) {
    char code[64];
    std::snprintf(code, sizeof code, "{A%07d-0000-4000-8000-%012d}", i, i);
    return code;
}

std::string PatchFolderName(int i) { return "Fix" + std::to_string(100000 + i); }

// Lays out a machine root with the base product installed, the instant host, and a patch folder
// of `patches` patches holding a copy of the bundle. Answers the patch folder.
std::string MakeRoot(const std::string& root, int patches, const std::string& bundle, const std::string& host) {
    fs::create_directories(root + "/tmp");
    fs::create_directories(root + "/Library/Application Support");
    std::string patchFolder = root + "/patch";
    fs::create_directories(patchFolder);
    fs::copy(bundle, patchFolder + "/Quarnix.app", fs::copy_options::recursive);
    const hostfixture::BaseProduct base = hostfixture::SuiteInSession(root, kBase, kSessionID, "C1");
    std::string error;
    if (!hostfixture::InstallBaseProduct(root, base, host, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    hostfixture::MakeHostInstant(root, kSessionID);
    for (int i = 1; i <= patches; ++i) {
        hostfixture::Patch patch;
        patch.code = PatchCode(i);
        patch.parentCode = kBase;
        patch.name = "Fix " + std::to_string(i);
        patch.folderName = PatchFolderName(i);
        hostfixture::AddPatch(patchFolder, patch);
    }
    return patchFolder;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Starts args in folder (none: this process's) with env and waits; the exit status (-1 when it
// could not be started or did not exit), the child's resource use in usage when given.
int RunAndWait(std::vector<std::string> args, std::vector<std::string> env, const std::string& folder,
               bool quiet, struct rusage* usage = nullptr) {
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    struct rusage used = {};
    while (wait4(pid, &status, 0, &used) != pid) {
        if (errno != EINTR) return -1;
    }
    if (usage != nullptr) *usage = used;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RemoveRoot(const std::string& root) {
    hostfixture::RemoveLocks(root);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// A run of each program and one run of the work itself, each on a fresh root. QUARNIX_ROOT is
// read once per process by the fixture's database calls: the caller runs this in a child of its
// own.
Measure MeasureOnce(int patches, const std::vector<std::string>& bundles, const std::string& host) {
    Measure measure;
    measure.patches = patches;
    char pattern[] = "/tmp/quarnix-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("QUARNIX_ROOT", root.c_str(), 1);
    const std::vector<std::string> env = {"QUARNIX_ROOT=" + root, "PATH=/usr/bin:/bin"};

    std::string patchFolder;
    for (size_t b = 0; b < bundles.size(); ++b) {
        patchFolder = MakeRoot(root, patches, bundles[b], host);
        struct rusage usage = {};
        auto start = std::chrono::steady_clock::now();
        measure.exitStatus[b] = RunAndWait({patchFolder + "/Quarnix.app/Contents/MacOS/Quarnix", "--mode=silent"},
                                           {"QUARNIX_ROOT=" + root}, "", true, &usage);
        measure.programSeconds[b] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measure.peakKiB[b] = usage.ru_maxrss;
        RemoveRoot(root);
        fs::create_directories(root);
    }

    // The same machine again, without the program: its copies (each patch's proxy file into a
    // folder of the patch's name under the session's "extensions") in one cp -a, then the host
    // once per patch as the program starts it.
    patchFolder = MakeRoot(root, patches, bundles.front(), host);
    const std::string session = hostfixture::SessionFolder(root, kSessionID);
    const std::string extensions = patchFolder + "/extensions";
    std::vector<std::string> copy = {"/bin/cp", "-a", "--parents"};
    for (int i = 1; i <= patches; ++i) copy.push_back(PatchFolderName(i) + "/" + PatchFolderName(i) + ".proxy.xml");
    copy.push_back(session + "/extensions/");
    fs::create_directories(session + "/extensions");
    auto start = std::chrono::steady_clock::now();
    if (RunAndWait(copy, env, extensions, false) != 0) ++measure.workFailures;
    for (int i = 1; i <= patches; ++i) {
        std::vector<std::string> command = {
            session + "/Setup.app/Contents/MacOS/Setup",
            "--extensionsOnly=1",
            "--orvexCodeList=" + PatchCode(i),
            "--mode=silent",
            "--extensionMediaPath=" + extensions,
            "--appPath=" + session + "/Setup.app",
            std::string("--parentSessionID=") + kSessionID,
            "--skipProcessCheck=1",
        };
        if (RunAndWait(command, {"QUARNIX_ROOT=" + root}, session, false) != 0) ++measure.workFailures;
    }
    measure.workSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RemoveRoot(root);
    return measure;
}

double Min(std::vector<double> values) { return *std::min_element(values.begin(), values.end()); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// Arguments: patch counts (default 50, 200, 1000 and 2000); --repeat=N runs each N times (default 3);
// --bundle=PATH (up to four times) measures these bundles side by side instead of the built one.
int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "the silent mode needs root\n");
        return 1;
    }
    int repeats = 3;
    std::vector<int> sizes;
    std::vector<std::string> bundles;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--repeat=", 9) == 0) repeats = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--bundle=", 9) == 0) bundles.push_back(argv[i] + 9);
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {50, 200, 1000, 2000};
    if (bundles.empty()) bundles.push_back(QUARNIX_BUNDLE_DIR);
    if (bundles.size() > static_cast<size_t>(kMaxBundles)) {
        std::fprintf(stderr, "at most %d bundles\n", kMaxBundles);
        return 1;
    }
    for (size_t b = 0; b < bundles.size(); ++b) std::printf("program %zu: %s\n", b + 1, bundles[b].c_str());

    std::printf("%8s %5s %8s %6s %12s %10s %7s %10s\n", "patches", "run", "program", "exit", "program s", "work s",
                "ratio", "peak KiB");
    struct Row {
        int patches;
        size_t bundle;
        std::vector<double> program, work, ratio, peak;
    };
    std::vector<Row> rows;
    for (int size : sizes) {
        std::vector<Row> sized;
        for (size_t b = 0; b < bundles.size(); ++b) sized.push_back(Row{size, b, {}, {}, {}, {}});
        for (int run = 1; run <= repeats; ++run) {
            Measure m;
            if (!bench::MeasureInChild<Measure>([&] { return MeasureOnce(size, bundles, QUARNIX_TEST_HOST_PATH); }, &m))
                return 1;
            for (size_t b = 0; b < bundles.size(); ++b) {
                const double ratio = m.programSeconds[b] / m.workSeconds;
                std::printf("%8d %5d %8zu %6d %12.3f %10.3f %7.2f %10ld%s\n", size, run, b + 1, m.exitStatus[b],
                            m.programSeconds[b], m.workSeconds, ratio, m.peakKiB[b],
                            m.workFailures > 0 ? "  (work: a step failed)" : "");
                if (m.exitStatus[b] != 0 || m.workFailures > 0) return 1;
                sized[b].program.push_back(m.programSeconds[b]);
                sized[b].work.push_back(m.workSeconds);
                sized[b].ratio.push_back(ratio);
                sized[b].peak.push_back(static_cast<double>(m.peakKiB[b]));
            }
            std::fflush(stdout);
        }
        rows.insert(rows.end(), sized.begin(), sized.end());
    }
    std::printf("\n%8s %8s %20s %20s %16s %20s\n", "patches", "program", "program s min/med", "work s min/med",
                "ratio min/med", "peak KiB min/med");
    for (const Row& row : rows) {
        std::printf("%8d %8zu %9.3f / %-8.3f %9.3f / %-8.3f %7.2f / %-6.2f %9.0f / %-8.0f\n", row.patches,
                    row.bundle + 1, Min(row.program), Median(row.program), Min(row.work), Median(row.work),
                    Min(row.ratio), Median(row.ratio), Min(row.peak), Median(row.peak));
    }
    return 0;
}
