// Child processes: start a program (optionally under another identity), feed it input, collect
// its standard output whole or chunk by chunk, and turn its wait status into one exit code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ExecUtils {

// The identity a child takes on. Only a caller whose effective user is root may give one.
struct ExecId {
    uint32_t flags = 0;
    uid_t uid = 0;
    uid_t euid = 0;
    gid_t gid = 0;
    gid_t egid = 0;
};

// Flag bits of ExecId, applied in the child in the order 2, 8, 1, 4.
enum : uint32_t {
    kExecIdSetUID = 1,      // real, effective and saved user id = uid
    kExecIdSetGID = 2,      // real group id = gid, effective group id kept
    kExecIdSetEUID = 4,     // effective user id = euid, while the effective user is still root
    kExecIdSetEGID = 8,     // effective group id = egid
};

// Exit code for an operating-system error: a child that could not be started or waited for.
constexpr int kExitOSError = 71;
// Exit code for a child ended by a signal.
constexpr int kExitSignaled = 129;
// Callback answer that asks for no further chunks.
constexpr int kProgressCallbackDone = 100;

// How a child is started beyond its program and identity.
struct LaunchOptions {
    // The child leads a session of its own, and so a process group of its own: what a terminal
    // or a caller sends to this program's group (Ctrl-C's SIGINT, a closed terminal's SIGHUP)
    // never reaches it, and it is never this session's orphaned stopped group that the kernel
    // hangs up when this program ends.
    bool ownSession = false;
    // Called in this process with the child's pid while the child waits before it executes the
    // program; the program is executed only once this has answered true. Answering false, or this
    // process ending before the answer, ends the child with 71 with nothing executed.
    std::function<bool(pid_t)> beforeExec;
};

// Receives one chunk of the child's output (whatever one read returned) and the caller's
// context; answering kProgressCallbackDone stops further calls.
typedef int (*ProgressCallback)(std::string chunk, void* context);

// Packs the arguments back to back, each followed by a zero byte, into buffer, and a pointer to
// each of them, then a null pointer, into argv. argv points into buffer.
void FormExecArgv(const std::vector<std::string>& args, std::vector<char>& buffer,
                  std::vector<char*>& argv);

// Starts args[0] (an absolute path, no search) with args as its argument vector and an
// environment holding only __CF_USER_TEXT_ENCODING and SECURITYSESSIONID of this process.
// Hands back the write end of the child's standard input and the read end of its standard
// output. Returns the child's process id, or -1 when nothing was started. launch, when given,
// says how the child is started.
pid_t OpenExecutable(const std::vector<std::string>& args, ExecId* identity, int& inputFd,
                     int& outputFd, const LaunchOptions* launch = nullptr);
pid_t OpenExecutable(const std::vector<std::string>& args, int& inputFd, int& outputFd);

// Runs args to its end: writes input (when given) while reading the output into *output (when
// given) and passing each chunk to callback (when given). Returns the exit status (0..255),
// 128 plus n for a child stopped by signal n, 129 for a child ended by a signal, and 71 when the
// child could not be started or waited for. error is set when the input was not written whole,
// reading failed, or a callback was called and never answered kProgressCallbackDone.
int RunExecutable(const std::vector<std::string>& args, ExecId* identity, const char* input,
                  unsigned long inputLength, std::vector<char>* output, bool& error,
                  bool ignoreBrokenPipes, ProgressCallback callback, void* context,
                  const LaunchOptions* launch = nullptr);
int RunExecutable(const std::vector<std::string>& args, const char* input,
                  unsigned long inputLength, std::vector<char>* output, bool& error,
                  bool ignoreBrokenPipes, ProgressCallback callback, void* context);

// Waits for process pid to end, at most timeoutSeconds when above 0, else without limit.
// True when it ended (or could not be watched because it is gone); false for this process's own
// id, a timeout or a failure.
bool WaitWhileProcessExists(int pid, long timeoutSeconds);

}  // namespace ExecUtils
