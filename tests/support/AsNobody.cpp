/*
 * Starts a command through setpriv in a forked child; the argument strings are built before the
 * fork, and the stored process ID links the constructor to Wait and the destructor.
 */
#include "AsNobody.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

AsNobody::AsNobody(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    mChild = ::fork();
    if (mChild == 0) {
        ::setpgid(0, 0);
        ::execv(::access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv" : "/bin/setpriv", pointers.data());
        _exit(127);
    }
}

AsNobody::~AsNobody() {
    if (mChild <= 0) return;
    ::kill(-mChild, SIGKILL);
    ::waitpid(mChild, nullptr, 0);
}

int AsNobody::Wait() {
    int status = 0;
    if (mChild <= 0 || ::waitpid(mChild, &status, 0) != mChild) return -1;
    // The process ID is free for reuse once reaped; forgetting it keeps the destructor from
    // signalling another group.
    mChild = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testsupport
