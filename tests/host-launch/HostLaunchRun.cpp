/*
 * Runs the launch helper in a child process and collects what it and the probe leave behind. The
 * helper's output pipe tells when the launch begins, the starts file carries the probe's own
 * report, and the release file keeps the probe alive until it is removed. Teardown reaps the
 * remaining children before the log closes.
 */
#include "HostLaunchRun.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "InstallerHostRecord.h"
#include "NamedLockGuard.h"
#include "QLMLogger.h"

namespace hostlaunch {

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool WaitUntil(const std::function<bool()>& ready, int timeoutMs) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void HostLaunch::SetUp() {
    ASSERT_EQ(geteuid(), 0u) << "the installer host is launched as root";
    // Processes orphaned by the helper's death become children of this one, so waitpid can reap
    // them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testsupport::UseRoot(mRoot.path());
    QLM_Logger_Start(true);
    mRelease = mRoot / "release";
    mStarts = mRoot / "starts";
}

void HostLaunch::TearDown() {
    // Goes first: a probe still waiting would hold up the reaping below.
    std::remove(mRelease.c_str());
    // The guard matters: kill with -1 would signal nearly every process.
    if (mHelper > 0) kill(mHelper, SIGKILL);
    WaitForWhatTheHelperLeft();
    QLM_Logger_End();
}

void HostLaunch::StartHelper(const std::string& killStep) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    mHelper = fork();
    ASSERT_GE(mHelper, 0);
    if (mHelper == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (killStep.empty())
            execl(HOST_LAUNCH_HELPER, HOST_LAUNCH_HELPER, "launch", mRelease.c_str(), mStarts.c_str(), nullptr);
        else
            execl(HOST_LAUNCH_HELPER, HOST_LAUNCH_HELPER, "launch", mRelease.c_str(), mStarts.c_str(),
                  killStep.c_str(), nullptr);
        _exit(127);
    }
    // With this copy open, a helper that died early would leave the read below blocked, never at
    // end of file.
    close(out[1]);
    std::string seen;
    char c;
    while (seen.find("launching\n") == std::string::npos && read(out[0], &c, 1) == 1) seen += c;
    close(out[0]);
    ASSERT_NE(seen.find("launching\n"), std::string::npos) << "the helper did not begin its launch";
}

int HostLaunch::WaitForHelper() {
    int status = 0;
    if (waitpid(mHelper, &status, 0) != mHelper) return -1;
    mHelper = -1;
    // A helper killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string HostLaunch::RecordPath() const {
    return NamedLockGuard::Folder() + "/" + InstallerHostRecord::kFileName;
}

std::vector<ProbeStart> HostLaunch::Starts() const {
    std::vector<ProbeStart> starts;
    std::ifstream in(mStarts);
    int pid = 0;
    std::string recorded, session;
    // A missing file gives an empty list, and an incomplete last record is dropped.
    while (in >> pid >> recorded >> session)
        starts.push_back({pid, recorded == "recorded=yes", session == "session=yes"});
    return starts;
}

void HostLaunch::WaitForWhatTheHelperLeft() {
    // Retries when interrupted and stops once no child is left (ECHILD).
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    mHelper = -1;
}

std::string HostLaunch::Log() const { return testsupport::ReadFile(mRoot / "tmp/qlm.log"); }

}  // namespace hostlaunch
