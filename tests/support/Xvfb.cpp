/*
 * Runs an X server as a child process for as long as the object lives. The constructor spawns it
 * and reads the display number from a pipe; when any step fails the name stays empty, so ok() is
 * false and Screenshot refuses. The destructor ends and reaps whatever was spawned, even a server
 * that never reported a number.
 */
#include "Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace testsupport {
namespace {

const char* const kXvfbPath = "/usr/bin/Xvfb";
const char* const kImportPath = "/usr/bin/import";

// Returns the exit status, or -1 when the program could not be spawned or was ended by a signal.
// args is taken by value because argv points into its strings, and envText is filled completely
// before pointers into it are taken, since growing it would move them.
int RunToEnd(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** entry = environ; *entry != nullptr; ++entry) envText.push_back(*entry);
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& entry : envText) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Xvfb::Xvfb() {
    if (access(kXvfbPath, X_OK) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    // The server writes its display number to the descriptor it is given, once it is ready.
    std::string fdText = std::to_string(fds[1]);
    std::vector<std::string> args = {kXvfbPath, "-displayfd", fdText, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&mPid, kXvfbPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a server that dies early shows up as end of file on the
    // pipe instead of a wait for the full timeout.
    close(fds[1]);
    if (rc != 0) {
        mPid = -1;
        close(fds[0]);
        return;
    }
    // Read one byte at a time up to the line end, so "99\n" gives the name ":99". The 30 seconds
    // apply to each byte anew.
    std::string number;
    pollfd wait = {fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) mName = ":" + number;
}

Xvfb::~Xvfb() {
    // A pid of -1 must not reach kill, which would take it as every process this one may signal.
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool Xvfb::Screenshot(const std::string& pngPath) const {
    if (!ok() || access(kImportPath, X_OK) != 0) return false;
    return RunToEnd({kImportPath, "-window", "root", pngPath}, {"DISPLAY=" + mName}) == 0;
}

}  // namespace testsupport
