// The authorization service stand-in: root, an agent program, or sudo. Every launch is an
// argument vector started with posix_spawn (no shell), and the caller waits for that process.
#include "Platform/Authorization.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Settings.h"

extern char** environ;

namespace Platform {

namespace {

const char* const kSudoPath = "/usr/bin/sudo";
const char* const kEnvPath = "/usr/bin/env";

// Starts argv[0] with this process's environment. With outputFd, the child's standard output is
// a pipe whose read end is handed back. Returns 0 or an errno value.
int Spawn(const std::vector<std::string>& args, int* outputFd, pid_t* pid) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd != nullptr) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            int err = errno;
            posix_spawn_file_actions_destroy(&actions);
            return err;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    int rc = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (outputFd != nullptr) {
        close(pipeFds[1]);
        if (rc == 0) {
            *outputFd = pipeFds[0];
        } else {
            close(pipeFds[0]);
        }
    }
    return rc;
}

// Runs args to its end; the exit status, or -1 when it could not be started or waited for.
int RunToEnd(const std::vector<std::string>& args) {
    pid_t pid = -1;
    if (Spawn(args, nullptr, &pid) != 0) return -1;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How an authorizing program's exit status reads.
enum class Answers {
    kGrantedCancelledRefused,  // 0 granted, 1 cancelled, anything else refused (the agent)
    kGrantedOrRefused,         // 0 granted, anything else refused (sudo)
};

int AuthorizeStatus(int exitStatus, Answers answers) {
    if (exitStatus == 0) return kAuthorizationSuccess;
    if (exitStatus == 1 && answers == Answers::kGrantedCancelledRefused) return kAuthorizationCanceled;
    return kAuthorizationDenied;
}

// One way of obtaining the rights: a command that asks for them (none when they are granted
// already) and the words put in front of every privileged launch.
class CommandAuthorization : public Authorization {
public:
    // carryEnvironment: the launcher starts programs with an environment of its own (sudo), so
    // what a privileged run needs of this one is handed over through env.
    CommandAuthorization(std::vector<std::string> authorize, std::vector<std::string> launchPrefix,
                         Answers answers = Answers::kGrantedCancelledRefused, bool carryEnvironment = false)
        : mAuthorize(std::move(authorize)), mLaunchPrefix(std::move(launchPrefix)), mAnswers(answers),
          mCarryEnvironment(carryEnvironment) {}

    int CopyAdminRights() override {
        return mAuthorize.empty() ? kAuthorizationSuccess : AuthorizeStatus(RunToEnd(mAuthorize), mAnswers);
    }

    int ExecuteWithPrivileges(const std::string& program, const std::vector<std::string>& args,
                              int* outputFd, pid_t* pid) override {
        std::vector<std::string> argv = mLaunchPrefix;
        // env would take a program path holding "=" for one more assignment.
        if (mCarryEnvironment && program.find('=') == std::string::npos) {
            argv.push_back(kEnvPath);
            for (const std::string& assignment : EnvironmentForPrivilegedLaunch()) argv.push_back(assignment);
        }
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        return Spawn(argv, outputFd, pid) == 0 ? kAuthorizationSuccess
                                               : kAuthorizationToolExecuteFailure;
    }

private:
    std::vector<std::string> mAuthorize;
    std::vector<std::string> mLaunchPrefix;
    Answers mAnswers;
    bool mCarryEnvironment;
};

}  // namespace

std::unique_ptr<Authorization> Authorization::Create(int* status) {
    *status = kAuthorizationSuccess;
    // Root is granted at once and starts programs directly.
    if (geteuid() == 0) return std::make_unique<CommandAuthorization>(
        std::vector<std::string>{}, std::vector<std::string>{});
    // The agent plays the dialog ("AGENT authorize") and the launcher ("AGENT execute ...").
    const Settings& settings = GetSettings();
    if (settings.hasAuthAgent && !settings.authAgent.empty()) {
        const std::string& agent = settings.authAgent;
        return std::make_unique<CommandAuthorization>(std::vector<std::string>{agent, "authorize"},
                                                      std::vector<std::string>{agent, "execute"});
    }
    // sudo asks with its own prompt; the launch itself must never prompt again. sudo ends with 1
    // for a wrong password, a user it does not allow and a prompt given up alike: none of them
    // may read as a cancel, which the relaunch ends as a success.
    return std::make_unique<CommandAuthorization>(std::vector<std::string>{kSudoPath, "-v"},
                                                  std::vector<std::string>{kSudoPath, "-n", "--"},
                                                  Answers::kGrantedOrRefused, true);
}

}  // namespace Platform
