/*
 * Starts the running test binary again through setpriv to get an unprivileged process, waits for
 * it and turns its end into a plain return value.
 */
#include "ExecTestSupport.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace exectest {

std::string ChildPath() { return EXEC_CHILD_PATH; }
std::string AgentPath() { return EXEC_TEST_AGENT_PATH; }

int RunTestAsNobody(const std::string& filter,
                    const std::vector<std::pair<std::string, std::string>>& environment) {
    char self[PATH_MAX] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", self, "--gtest_filter=" + filter,
                                     "--gtest_also_run_disabled_tests"};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);

    // These arrays point into the strings of args and env, so neither may change from here until
    // the spawn has returned.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    // A signal arriving in this process can interrupt the wait, so EINTR only means waiting again.
    while (waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) return -1;
    }
    // An end by signal gives -1, just as a failed launch does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void OpenToEveryone(const std::string& path) { chmod(path.c_str(), 0777); }

}  // namespace exectest
