// A running program for the tests of the running-application list: a copy of sleep under a
// chosen path, run (as user 65534 when asked) until the object goes.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class RunningProgram {
public:
    explicit RunningProgram(const std::string& executable, bool asNobody = false) {
        std::filesystem::copy_file("/bin/sleep", executable);
        chmod(executable.c_str(), 0755);
        mPid = fork();
        if (mPid == 0) {
            if (asNobody)
                execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      executable.c_str(), "60", static_cast<char*>(nullptr));
            else
                execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The listing reads the program of each process: wait until the child runs the copy.
        std::error_code failed;
        const std::string exe = "/proc/" + std::to_string(mPid) + "/exe";
        for (int tries = 0; tries < 2000; ++tries) {
            std::filesystem::path running = std::filesystem::read_symlink(exe, failed);
            if (!failed && std::filesystem::equivalent(running, executable, failed)) break;
            usleep(5000);
        }
    }
    ~RunningProgram() {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

private:
    pid_t mPid;
};
