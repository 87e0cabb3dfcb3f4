// Child processes: fork and execve with pipes, a poll loop that feeds input and drains output
// together, a gate that holds a child before it executes its program, and a wait for one process
// through a process descriptor.
#include "ExecUtils.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>

extern char** environ;

namespace ExecUtils {

namespace {

const char* const kKeptEnvironment[] = {"__CF_USER_TEXT_ENCODING", "SECURITYSESSIONID"};

// The entries of this process's environment a child keeps, in their order here.
std::vector<std::string> ReducedEnvironment() {
    std::vector<std::string> kept;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        std::string name(*entry, equals - *entry);
        for (const char* keep : kKeptEnvironment) {
            if (name == keep) {
                kept.emplace_back(*entry);
                break;
            }
        }
    }
    return kept;
}

void CloseQuietly(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// In the child: closes the pipe end it does not use and puts the other one on target, without
// close-on-exec. Async-signal-safe.
bool AttachPipeEnd(int pipeFds[2], int used, int target) {
    close(pipeFds[1 - used]);
    if (pipeFds[used] == target) return fcntl(target, F_SETFD, 0) == 0;
    if (dup2(pipeFds[used], target) < 0) return false;
    close(pipeFds[used]);
    return true;
}

// In the child: waits for the parent's word on the gate. True for the word; false when the parent
// closed its end without one, or ended. Async-signal-safe.
bool PassGate(int gate[2]) {
    close(gate[1]);
    char word = 0;
    ssize_t n;
    do {
        n = read(gate[0], &word, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// Runs in the child between fork and execve: only async-signal-safe calls, and every failure
// ends the child with 71 so that it never runs with an identity or descriptors it was not given,
// nor outside the session or before the word it was to wait for.
[[noreturn]] void RunChild(const ExecId* identity, bool ownSession, int gate[2], int inputPipe[2],
                           int outputPipe[2], char* const* argv, char* const* envp) {
    if (identity != nullptr && geteuid() == 0) {
        const uint32_t flags = identity->flags;
        if (flags & kExecIdSetGID) {
            gid_t keptEffective = getegid();
            if (setgid(identity->gid) != 0 || setegid(keptEffective) != 0) _exit(kExitOSError);
        }
        if ((flags & kExecIdSetEGID) && setegid(identity->egid) != 0) _exit(kExitOSError);
        if ((flags & kExecIdSetUID) && setuid(identity->uid) != 0) _exit(kExitOSError);
        if ((flags & kExecIdSetEUID) && geteuid() == 0 && seteuid(identity->euid) != 0) {
            _exit(kExitOSError);
        }
    }

    // A fresh child is never a group leader, so this fails only where nothing would work.
    if (ownSession && setsid() < 0) _exit(kExitOSError);

    if (!AttachPipeEnd(inputPipe, 0, STDIN_FILENO)) _exit(kExitOSError);
    if (!AttachPipeEnd(outputPipe, 1, STDOUT_FILENO)) _exit(kExitOSError);

    if (gate[0] >= 0 && !PassGate(gate)) _exit(kExitOSError);

    execve(argv[0], argv, envp);
    _exit(kExitOSError);
}

// Starts a child that keeps this process's identity without copying the process: the pipe ends
// become its standard input and output (dup2 clears their close-on-exec flag), every other
// descriptor of ours is close-on-exec. Answers the child's pid, or -1 when it could not be
// started this way (the caller then forks, so a program that cannot be executed ends as it
// always has, with 71).
pid_t SpawnChild(int inputPipe[2], int outputPipe[2], char* const* argv, char* const* envp) {
    // A pipe end that already sits on 0, 1 or 2 would be moved onto itself or overwritten.
    for (int fd : {inputPipe[0], inputPipe[1], outputPipe[0], outputPipe[1]})
        if (fd <= STDERR_FILENO) return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    pid_t pid = -1;
    if (posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO) != 0 ||
        posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int DecodeWaitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSTOPPED(status)) return 128 + WSTOPSIG(status);
    return kExitSignaled;
}

// Waits for exactly this child; a wait interrupted by a signal is repeated.
bool WaitForChild(pid_t pid, int& status) {
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void FormExecArgv(const std::vector<std::string>& args, std::vector<char>& buffer,
                  std::vector<char*>& argv) {
    buffer.clear();
    argv.clear();
    argv.reserve(args.size() + 1);
    size_t total = 0;
    for (const std::string& arg : args) total += arg.size() + 1;
    buffer.assign(total, '\0');
    size_t offset = 0;
    for (const std::string& arg : args) {
        argv.push_back(buffer.data() + offset);
        std::memcpy(buffer.data() + offset, arg.c_str(), arg.size() + 1);
        offset += arg.size() + 1;
    }
    argv.push_back(nullptr);
}

pid_t OpenExecutable(const std::vector<std::string>& args, ExecId* identity, int& inputFd,
                     int& outputFd, const LaunchOptions* launch) {
    if (args.empty()) return -1;
    if (identity != nullptr && geteuid() != 0) return -1;

    // Everything the child needs is built here: after fork in a threaded process, allocating
    // could deadlock on a lock another thread held at the moment of the fork.
    std::vector<char> argBuffer;
    std::vector<char*> argv;
    std::vector<std::string> environment;
    std::vector<char> envBuffer;
    std::vector<char*> envp;
    try {
        FormExecArgv(args, argBuffer, argv);
        environment = ReducedEnvironment();
        FormExecArgv(environment, envBuffer, envp);
    } catch (...) {
        return -1;
    }

    // Close-on-exec keeps these pipe ends out of programs that other threads start meanwhile;
    // the child's own copies on descriptors 0 and 1 lose the flag when they are put there.
    int inputPipe[2] = {-1, -1};
    int outputPipe[2] = {-1, -1};
    // The gate is a socket pair, so that a word sent to a child that has died raises no SIGPIPE.
    int gate[2] = {-1, -1};
    const bool gated = launch != nullptr && launch->beforeExec;
    auto closeAll = [&] {
        for (int* fd : {&inputPipe[0], &inputPipe[1], &outputPipe[0], &outputPipe[1], &gate[0], &gate[1]})
            CloseQuietly(*fd);
    };
    if (pipe2(inputPipe, O_CLOEXEC) != 0 || pipe2(outputPipe, O_CLOEXEC) != 0 ||
        (gated && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0)) {
        closeAll();
        return -1;
    }

    // A child that takes another identity, a session of its own or waits at a gate is forked, to
    // do so before it executes the program; any other child is spawned, which spares copying this
    // process.
    pid_t pid = identity == nullptr && launch == nullptr
                    ? SpawnChild(inputPipe, outputPipe, argv.data(), envp.data())
                    : -1;
    if (pid < 0) pid = fork();
    if (pid < 0) {
        closeAll();
        return -1;
    }
    if (pid == 0) {
        RunChild(identity, launch != nullptr && launch->ownSession, gate, inputPipe, outputPipe, argv.data(),
                 envp.data());
    }

    close(inputPipe[0]);
    close(outputPipe[1]);
    inputFd = inputPipe[1];
    outputFd = outputPipe[0];
    if (gated) {
        CloseQuietly(gate[0]);
        bool go = false;
        try {
            go = launch->beforeExec(pid);
        } catch (...) {
            go = false;
        }
        // Without the word (or with this process gone) the child ends unexecuted.
        const char word = 1;
        if (go) {
            while (send(gate[1], &word, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
            }
        }
        CloseQuietly(gate[1]);
    }
    return pid;
}

pid_t OpenExecutable(const std::vector<std::string>& args, int& inputFd, int& outputFd) {
    return OpenExecutable(args, nullptr, inputFd, outputFd);
}

int RunExecutable(const std::vector<std::string>& args, ExecId* identity, const char* input,
                  unsigned long inputLength, std::vector<char>* output, bool& error,
                  bool ignoreBrokenPipes, ProgressCallback callback, void* context,
                  const LaunchOptions* launch) {
    error = false;
    int inputFd = -1;
    int outputFd = -1;
    pid_t pid = OpenExecutable(args, identity, inputFd, outputFd, launch);
    if (pid < 0) return kExitOSError;

    // Input and output move together: a child that writes before it has read all its input
    // would otherwise block against a parent still writing.
    unsigned long written = 0;
    if (input != nullptr && inputLength > 0) {
        if (ignoreBrokenPipes) signal(SIGPIPE, SIG_IGN);
        if (fcntl(inputFd, F_SETFL, fcntl(inputFd, F_GETFL) | O_NONBLOCK) != 0) {
            error = true;
            CloseQuietly(inputFd);
        }
    } else {
        CloseQuietly(inputFd);
    }

    bool callbackCalled = false;
    int lastAnswer = 0;
    try {
        static constexpr size_t kReadSize = 16384;
        std::vector<char> buffer(kReadSize);
        // A child may close its output before it has read all its input: the input is still
        // fed to it until it has taken the whole or closed its end.
        while (outputFd >= 0 || inputFd >= 0) {
            pollfd fds[2];
            nfds_t count = 0;
            pollfd* out = nullptr;
            pollfd* in = nullptr;
            if (outputFd >= 0) {
                fds[count] = {outputFd, POLLIN, 0};
                out = &fds[count++];
            }
            if (inputFd >= 0) {
                fds[count] = {inputFd, POLLOUT, 0};
                in = &fds[count++];
            }
            if (poll(fds, count, -1) < 0) {
                if (errno == EINTR) continue;
                error = true;
                break;
            }
            if (in != nullptr && in->revents != 0) {
                ssize_t n = write(inputFd, input + written, inputLength - written);
                if (n > 0) {
                    written += static_cast<unsigned long>(n);
                    if (written == inputLength) CloseQuietly(inputFd);
                } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    error = true;  // the child closed its input: it was not taken whole
                    CloseQuietly(inputFd);
                }
            }
            if (out == nullptr || out->revents == 0) continue;
            ssize_t n = read(outputFd, buffer.data(), buffer.size());
            if (n > 0) {
                if (output != nullptr) output->insert(output->end(), buffer.data(), buffer.data() + n);
                if (callback != nullptr && lastAnswer != kProgressCallbackDone) {
                    callbackCalled = true;
                    lastAnswer = callback(std::string(buffer.data(), static_cast<size_t>(n)), context);
                }
            } else if (n == 0) {
                CloseQuietly(outputFd);
            } else if (errno != EINTR && errno != EAGAIN) {
                error = true;
                break;
            }
        }
    } catch (...) {
        error = true;
    }
    if (inputFd >= 0) {
        error = true;
        CloseQuietly(inputFd);
    }
    if (callbackCalled && lastAnswer != kProgressCallbackDone) error = true;
    CloseQuietly(outputFd);

    int status = 0;
    if (!WaitForChild(pid, status)) return kExitOSError;
    return DecodeWaitStatus(status);
}

int RunExecutable(const std::vector<std::string>& args, const char* input,
                  unsigned long inputLength, std::vector<char>* output, bool& error,
                  bool ignoreBrokenPipes, ProgressCallback callback, void* context) {
    return RunExecutable(args, nullptr, input, inputLength, output, error, ignoreBrokenPipes,
                         callback, context);
}

bool WaitWhileProcessExists(int pid, long timeoutSeconds) {
    if (pid == getpid()) return false;
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) {
        // A process that is gone (or never was) cannot be watched: it has ended as far as the
        // caller is concerned. Running out of resources is a failure.
        return errno == ESRCH || errno == EINVAL;
    }
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutSeconds > 0;
    // A timeout beyond what the clock can hold waits until the clock's end: never a deadline
    // that wraps into the past.
    const Clock::time_point start = Clock::now();
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start);
    const Clock::time_point deadline =
        !limited ? start
        : timeoutSeconds >= longest.count() ? Clock::time_point::max()
                                            : start + std::chrono::seconds(timeoutSeconds);
    bool ended = false;
    for (;;) {
        int waitMs = -1;
        if (limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = left.count() <= 0 ? 0
                     : left.count() > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                       : static_cast<int>(left.count());
        }
        pollfd fd = {pidFd, POLLIN, 0};
        int n = poll(&fd, 1, waitMs);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && limited && Clock::now() < deadline) continue;  // a wait longer than poll takes
        ended = n == 1;
        break;
    }
    close(pidFd);
    return ended;
}

}  // namespace ExecUtils
