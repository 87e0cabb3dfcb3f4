// Benchmark of a whole silent run: a patch folder of N patches of one installed product, each
// installed through an installer host that returns at once. Prints the wall time and the peak
// memory (resident set) of the run for each N, and how they grow. Not a test: run it with
// scripts/bench (as root, which the silent mode needs).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HostFixture.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

const char* const kBase = "{B0000000-0000-4000-8000-00000000000B}";

struct Measure {
    int patches = 0;
    int exitStatus = -1;
    double seconds = 0;
    long peakKiB = 0;
};

std::string PatchCode(int i) {
    char code[64];
    std::snprintf(code, sizeof code, "{A%07d-0000-4000-8000-%012d}", i, i);
    return code;
}

Measure RunOnce(int patches, const std::string& bundle, const std::string& host) {
    Measure measure;
    measure.patches = patches;
    char pattern[] = "/tmp/quarnix-bench-XXXXXX";
    std::string root = mkdtemp(pattern);
    fs::create_directories(root + "/tmp");
    setenv("QUARNIX_ROOT", root.c_str(), 1);  // read once per process: each size runs in a child
    std::string patchFolder = root + "/patch";
    fs::create_directories(patchFolder);
    fs::copy(bundle, patchFolder + "/Quarnix.app", fs::copy_options::recursive);

    hostfixture::BaseProduct base;
    base.code = kBase;
    base.sessionID = "BENCH";
    base.collectionID = "C1";
    base.installDir = root + "/Applications/Orvex Suite";
    std::string error;
    if (!hostfixture::InstallBaseProduct(root, base, host, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    hostfixture::MakeHostInstant(root, "BENCH");
    for (int i = 1; i <= patches; ++i) {
        hostfixture::Patch patch;
        patch.code = PatchCode(i);
        patch.parentCode = kBase;
        patch.name = "Fix " + std::to_string(i);
        hostfixture::AddPatch(patchFolder, patch);
    }

    std::string program = patchFolder + "/Quarnix.app/Contents/MacOS/Quarnix";
    std::string rootSetting = "QUARNIX_ROOT=" + root;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--mode=silent"), nullptr};
    char* envp[] = {const_cast<char*>(rootSetting.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp) != 0) std::exit(1);
    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) != pid) {
    }
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peakKiB = usage.ru_maxrss;
    measure.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);

    hostfixture::RemoveLocks(root);
    fs::remove_all(root);
    return measure;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "the silent mode needs root\n");
        return 1;
    }
    std::vector<int> sizes = {50, 100, 200};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    }
    std::printf("%8s %8s %10s %12s %14s\n", "patches", "exit", "seconds", "peak KiB", "ms per patch");
    std::vector<Measure> all;
    for (int size : sizes) {
        // The fixture's database calls read QUARNIX_ROOT once per process: one child per size.
        int channel[2];
        if (pipe(channel) != 0) return 1;
        pid_t child = fork();
        if (child == 0) {
            Measure m = RunOnce(size, QUARNIX_BUNDLE_DIR, QUARNIX_TEST_HOST_PATH);
            ssize_t written = write(channel[1], &m, sizeof m);
            _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
        }
        close(channel[1]);
        Measure m;
        ssize_t got = read(channel[0], &m, sizeof m);
        close(channel[0]);
        waitpid(child, nullptr, 0);
        if (got != static_cast<ssize_t>(sizeof m)) return 1;
        all.push_back(m);
        std::printf("%8d %8d %10.3f %12ld %14.2f\n", m.patches, m.exitStatus, m.seconds, m.peakKiB,
                    1000.0 * m.seconds / m.patches);
    }
    if (all.size() >= 2) {
        const Measure& first = all.front();
        const Measure& last = all.back();
        std::printf("growth %d -> %d patches (x%.1f): time x%.2f, peak memory x%.2f\n", first.patches,
                    last.patches, static_cast<double>(last.patches) / first.patches, last.seconds / first.seconds,
                    static_cast<double>(last.peakKiB) / first.peakKiB);
    }
    return 0;
}
