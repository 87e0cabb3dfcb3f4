// The authorization object: obtains the administrator right once and runs one command with it,
// optionally handing the command's standard output to a delegate, then waits for the command.
// Its messages go to standard error (the system log's place on this platform).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
class Authorization;
}

class AuthExec {
public:
    // Receives each chunk of the command's output in order, then nullptr once at the end.
    typedef std::function<void(const std::vector<char>* chunk)> StdoutDelegate;
    // Receives the process execute started, before execute reads its output and waits for it.
    typedef std::function<void(pid_t process)> LaunchDelegate;

    AuthExec();
    ~AuthExec();
    AuthExec(const AuthExec&) = delete;
    AuthExec& operator=(const AuthExec&) = delete;

    // 0 authorized, 1 the user cancelled, 2 any other failure.
    int preAuthorize();

    void setCommand(const std::string& command);
    const std::string& command() const { return _command; }
    void setArguments(const std::vector<std::string>& arguments);
    const std::vector<std::string>& arguments() const { return _arguments; }
    void setStdoutDelegate(StdoutDelegate delegate);
    void setLaunchDelegate(LaunchDelegate delegate);

    // The wait status of the last command; -1 before any run and after a failed wait.
    int waitStatus() const { return _waitStatus; }

    // Runs the command with the rights; true when it ran and was waited for.
    bool execute();

    // Reads fd to its end for the delegate: each chunk, then nullptr.
    void processFile(int fd);

private:
    std::unique_ptr<Platform::Authorization> _authRef;
    bool _authorized = false;
    std::string _command;
    std::vector<std::string> _arguments;
    int _waitStatus = -1;
    StdoutDelegate _stdoutDelegate;
    LaunchDelegate _launchDelegate;
};
