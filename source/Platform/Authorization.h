// Stand-in for the system's authorization service: obtains administrator rights and runs one
// program with them. Root is granted at once; otherwise the program named by QUARNIX_AUTH_AGENT
// plays the authorization dialog ("AGENT authorize": 0 granted, 1 cancelled, anything else
// refused) and the privileged launcher ("AGENT execute PROGRAM ARGS..."); without one, sudo does
// ("sudo -v": 0 granted, anything else refused, since sudo ends alike for a cancel and a refusal),
// and since sudo resets the environment, its launches go through env with what a privileged run
// needs of this one (EnvironmentForPrivilegedLaunch in Settings.h).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace Platform {

// Status values the service answers.
constexpr int kAuthorizationSuccess = 0;
constexpr int kAuthorizationCanceled = -60006;  // the user declined
constexpr int kAuthorizationDenied = -60005;    // the rights were refused or could not be asked
constexpr int kAuthorizationToolExecuteFailure = -60031;  // the program could not be started

class Authorization {
public:
    virtual ~Authorization() = default;

    // Asks for administrator rights. kAuthorizationSuccess, kAuthorizationCanceled or another
    // non-zero status.
    virtual int CopyAdminRights() = 0;

    // Starts program with args (without the program itself) with administrator rights. When
    // outputFd is given, it receives the read end of the program's standard output (the caller
    // closes it); otherwise the output goes where this process's goes. *pid is the process to
    // wait for. Returns kAuthorizationSuccess or a non-zero status with nothing started.
    virtual int ExecuteWithPrivileges(const std::string& program,
                                      const std::vector<std::string>& args, int* outputFd,
                                      pid_t* pid) = 0;

    // The service of this process (root, the agent of QUARNIX_AUTH_AGENT, or sudo); *status is
    // kAuthorizationSuccess, or non-zero with a null result.
    static std::unique_ptr<Authorization> Create(int* status);
};

}  // namespace Platform
