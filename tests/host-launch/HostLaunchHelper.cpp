// A process that launches a program as a run launches its installer host, for the launch tests.
//   host_launch_helper launch RELEASE STARTS [STEP]
//       prints "launching", runs "host_launch_helper probe ROOT RELEASE STARTS" through the
//       privileged launch (as root: recorded, in a session of its own; ROOT is QUARNIX_ROOT, which
//       a launched program is not given), then prints "ended CODE". With STEP it kills itself
//       (SIGKILL) at that step of writing or clearing the record.
//   host_launch_helper probe ROOT RELEASE STARTS
//       the launched program: appends "PID recorded=yes|no session=yes|no" to STARTS (whether the
//       record names this very process, whether it leads a session of its own), then waits while
//       RELEASE exists (a minute at most) and ends with 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileSystemUtilsPrivileges.h"
#include "InstallerHostRecord.h"
#include "QLMLogger.h"

namespace {

const char* sKillStep = nullptr;

void KillAtStep(const char* step) {
    if (sKillStep != nullptr && std::strcmp(step, sKillStep) == 0) raise(SIGKILL);
}

std::string SelfPath() {
    char path[4096] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

int Probe(const char* release, const char* starts) {
    pid_t recorded = -1;
    const bool named = InstallerHostRecord::HostAtWork(&recorded) && recorded == getpid();
    const std::string line = std::to_string(getpid()) + " recorded=" + (named ? "yes" : "no") +
                             " session=" + (getsid(0) == getpid() ? "yes" : "no") + "\n";
    int fd = open(starts, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    close(fd);
    for (int waited = 0; access(release, F_OK) == 0 && waited < 60000; waited += 5) usleep(5000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "probe") == 0) {
        setenv("QUARNIX_ROOT", argv[2], 1);
        return Probe(argv[3], argv[4]);
    }
    if (argc < 4 || std::strcmp(argv[1], "launch") != 0) return 2;
    if (argc >= 5) {
        sKillStep = argv[4];
        InstallerHostRecord::SetStepHook(KillAtStep);
    }
    QLM_Logger_Start(false);
    const char* root = std::getenv("QUARNIX_ROOT");
    if (root == nullptr) return 2;
    std::vector<std::string> command = {SelfPath(), "probe", root, argv[2], argv[3]};
    std::printf("launching\n");
    std::fflush(stdout);
    int code = FileSystemUtils::RunApplicationWithPrivileges(command, nullptr, 0, 99);
    std::printf("ended %d\n", code);
    QLM_Logger_End();
    return 0;
}
