#include "ExternalLink.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ExecUtils.h"
#include "Platform/Settings.h"
#include "QLMLogger.h"

namespace ExternalLink {
namespace {

bool HasScheme(const std::string& url, const std::string& scheme) {
    if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
    for (std::string::size_type i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

// The person the desktop's application is started for.
struct Opener {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::vector<gid_t> groups;
};

// The console user's entry and groups; false with the reason when there is none, it is not a
// user of this machine, or it is root (whose browser would run with every right).
bool FindOpener(Opener* opener, std::string* reason) {
    const Platform::Settings& settings = Platform::GetSettings();
    if (!settings.hasConsoleUser) {
        *reason = "no console user is known";
        return false;
    }
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    getpwnam_r(settings.consoleUser.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr) {
        *reason = "the console user " + settings.consoleUser + " is not a user of this machine";
        return false;
    }
    if (found->pw_uid == 0) {
        *reason = "the console user " + settings.consoleUser + " is root";
        return false;
    }
    opener->name = found->pw_name;
    opener->uid = found->pw_uid;
    opener->gid = found->pw_gid;
    // The desktop's application keeps its settings where the account says, not in the folder
    // that stands for the user's home in the program's own paths (ConsoleUserHome).
    opener->home = found->pw_dir != nullptr && found->pw_dir[0] == '/' ? found->pw_dir : "/";
    int count = 32;
    for (;;) {
        opener->groups.assign(static_cast<std::size_t>(count), 0);
        int asked = count;
        if (getgrouplist(opener->name.c_str(), opener->gid, opener->groups.data(), &count) >= 0) {
            opener->groups.resize(static_cast<std::size_t>(count));
            return true;
        }
        // Too small: count now holds what is needed (never less than what was asked plus one).
        if (count <= asked) count = asked * 2;
    }
}

// Between fork and execve: only async-signal-safe calls. The child takes the user's identity
// for good (real, effective and saved ids, groups) before it runs anything, keeps none of this
// process's descriptors but the error report's, and reports why it could not run (errno) on it.
[[noreturn]] void RunOpener(const Opener& opener, int nullFd, int reportFd, int lastFd, char* const* argv,
                            char* const* envp) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);  // the program ignores it; the desktop's application must not
    int error = 0;
    if (dup2(nullFd, STDIN_FILENO) < 0 || dup2(nullFd, STDOUT_FILENO) < 0) error = errno;
    // The report keeps its descriptor (close-on-exec); every other one of ours is closed.
    const unsigned int first = STDERR_FILENO + 1, report = static_cast<unsigned int>(reportFd);
    if ((report > first && close_range(first, report - 1, 0) != 0) || close_range(report + 1, ~0U, 0) != 0) {
        for (int fd = STDERR_FILENO + 1; fd <= lastFd; ++fd)  // a kernel without close_range
            if (fd != reportFd) close(fd);
    }
    if (error == 0 && setgroups(opener.groups.size(), opener.groups.data()) != 0) error = errno;
    if (error == 0 && setresgid(opener.gid, opener.gid, opener.gid) != 0) error = errno;
    if (error == 0 && setresuid(opener.uid, opener.uid, opener.uid) != 0) error = errno;
    if (error == 0 && (getuid() == 0 || geteuid() == 0)) error = EPERM;
    if (error == 0 && chdir(opener.home.c_str()) != 0 && chdir("/") != 0) error = errno;
    if (error == 0) {
        execve(argv[0], argv, envp);
        error = errno;
    }
    while (write(reportFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(ExecUtils::kExitOSError);
}

// The highest descriptor number the child may hold.
int LastDescriptor() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536)
        return 65535;
    return static_cast<int>(limit.rlim_cur) - 1;
}

// Starts argv[0] as the opener; the child's pid, or -1 with *error (errno) when it did not run.
pid_t StartAs(const Opener& opener, const std::vector<std::string>& args, const std::vector<std::string>& environment,
              int* error) {
    // Everything the child needs is made here: after fork in a threaded process, allocating
    // could deadlock on a lock another thread held at the moment of the fork.
    std::vector<char> argBuffer, envBuffer;
    std::vector<char*> argv, envp;
    ExecUtils::FormExecArgv(args, argBuffer, argv);
    ExecUtils::FormExecArgv(environment, envBuffer, envp);
    const int lastFd = LastDescriptor();
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) {
        *error = errno;
        return -1;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        close(nullFd);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) RunOpener(opener, nullFd, report[1], lastFd, argv.data(), envp.data());
    *error = pid < 0 ? errno : 0;
    close(report[1]);
    close(nullFd);
    if (pid > 0) {
        // Nothing to read once execve has closed the report: the tool runs.
        int childError = 0;
        ssize_t got;
        while ((got = read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof childError)) {
            *error = childError;
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
        }
    }
    close(report[0]);
    return pid;
}

void AddVariable(std::vector<std::string>* environment, const char* name) {
    const char* value = std::getenv(name);
    if (value != nullptr) environment->push_back(std::string(name) + "=" + value);
}

}  // namespace

bool IsOpenableAddress(const std::string& url) {
    if (!HasScheme(url, "http") && !HasScheme(url, "https") && !HasScheme(url, "mailto")) return false;
    for (char c : url) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

std::vector<std::string> OpenerEnvironment(const std::string& user, unsigned int uid, const std::string& home) {
    std::vector<std::string> environment = {"HOME=" + home, "USER=" + user, "LOGNAME=" + user,
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    AddVariable(&environment, "DISPLAY");
    AddVariable(&environment, "WAYLAND_DISPLAY");
    if (std::getenv("XAUTHORITY") != nullptr) {
        AddVariable(&environment, "XAUTHORITY");
    } else if (access((home + "/.Xauthority").c_str(), F_OK) == 0) {
        environment.push_back("XAUTHORITY=" + home + "/.Xauthority");
    }
    // The user's session folder (where a Wayland display and the session bus are found).
    const std::string runtime = "/run/user/" + std::to_string(uid);
    struct stat info;
    if (lstat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid)
        environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    return environment;
}

bool OpenInDefaultApplication(const std::string& url) {
    if (!IsOpenableAddress(url)) {
        QLM_Logger_Log("%s: %s: Refused to open a link that is not a web or mail address: %s\n", "QLM", "_info_",
                       url.c_str());
        return false;
    }
    Opener opener;
    std::string reason;
    if (!FindOpener(&opener, &reason)) {
        QLM_Logger_Log("%s: %s: Refused to open the link %s: %s, and no link is opened as root\n", "QLM", "_info_",
                       url.c_str(), reason.c_str());
        return false;
    }
    const std::string tool = Platform::SystemPath("/usr/bin/xdg-open");
    int error = 0;
    pid_t pid = StartAs(opener, {tool, url}, OpenerEnvironment(opener.name, opener.uid, opener.home), &error);
    if (pid < 0) {
        QLM_Logger_Log("%s: %s: Unable to open the link %s as %s: %s\n", "QLM", "_info_", url.c_str(),
                       opener.name.c_str(), std::strerror(error));
        return false;
    }
    QLM_Logger_Log("%s: %s: Opened the link %s as %s\n", "QLM", "_info_", url.c_str(), opener.name.c_str());
    // The desktop's application may stay as long as it likes; the tool is reaped on the side.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace ExternalLink
