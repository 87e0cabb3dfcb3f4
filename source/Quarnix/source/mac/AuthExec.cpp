// The authorization object: asks the authorization service for the administrator right, runs the
// command through it and waits for exactly the process it started.
#include "AuthExec.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "Platform/Authorization.h"
#include "Platform/WriteAll.h"

namespace {

// One message a line on standard error, written whole.
void AuthLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AuthLog(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // One byte is held back for the line end, so at most 510 characters and the terminator are
    // written.
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the full length even when it truncates: for a message of 600 characters,
    // 510 are kept, the line end replaces the terminator and 511 bytes go out.
    size_t length = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    line[length++] = '\n';
    Platform::WriteAll(STDERR_FILENO, line, length);
}

}  // namespace

// Constructor and destructor are defined here because the header only declares
// Platform::Authorization, and unique_ptr needs the complete type to delete it.
AuthExec::AuthExec() = default;
AuthExec::~AuthExec() = default;

int AuthExec::preAuthorize() {
    int status = Platform::kAuthorizationSuccess;
    _authRef = Platform::Authorization::Create(&status);
    if (status != Platform::kAuthorizationSuccess || !_authRef) {
        AuthLog("Unable to create authorization (%d)", status);
        _authRef.reset();
        return 2;
    }
    status = _authRef->CopyAdminRights();
    if (status == Platform::kAuthorizationSuccess) {
        _authorized = true;
        return 0;
    }
    if (status == Platform::kAuthorizationCanceled) {
        AuthLog("Authorization cancelled by user");
        return 1;
    }
    AuthLog("Unable to copy authorization rights (%d)", status);
    return 2;
}

void AuthExec::setCommand(const std::string& command) { _command = command; }

void AuthExec::setArguments(const std::vector<std::string>& arguments) { _arguments = arguments; }

void AuthExec::setStdoutDelegate(StdoutDelegate delegate) { _stdoutDelegate = std::move(delegate); }

void AuthExec::setLaunchDelegate(LaunchDelegate delegate) { _launchDelegate = std::move(delegate); }

bool AuthExec::execute() {
    if (!_authorized || !_authRef) {
        AuthLog("Must authorize before execution");
        return false;
    }
    if (_command.empty()) {
        AuthLog("No command specified");
        return false;
    }
    int outputFd = -1;
    pid_t pid = -1;
    // Output is asked for only when a delegate will take it; otherwise outputFd stays -1 and the
    // reading below is skipped.
    int status = _authRef->ExecuteWithPrivileges(_command, _arguments,
                                                 _stdoutDelegate ? &outputFd : nullptr, &pid);
    if (status != Platform::kAuthorizationSuccess) {
        AuthLog("AuthorizationExecuteWithPrivileges failed with status: %d", status);
        return false;
    }
    if (_launchDelegate) _launchDelegate(pid);
    // Reading comes before waiting: a command blocked on output nobody reads would never exit, and
    // waitpid would never return.
    if (outputFd >= 0) {
        processFile(outputFd);
        close(outputFd);
    }
    // Only the process started here: another child of this program is not ours to reap.
    for (;;) {
        // True says only that the command ended, even if it failed; its exit code or signal is in
        // _waitStatus, to be read with the wait macros.
        if (waitpid(pid, &_waitStatus, 0) == pid) return true;
        // A signal merely interrupted the wait, so it is tried again; any other error ends it.
        if (errno != EINTR) break;
    }
    AuthLog("wait failed with error: %d", errno);
    _waitStatus = -1;
    return false;
}

void AuthExec::processFile(int fd) {
    std::vector<char> chunk(16384);
    for (;;) {
        ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the output. A read error ends the loop too, and the delegate still
        // gets its closing nullptr.
        if (n <= 0) break;
        // Sized to the bytes read, since the delegate learns the length from the vector. It is
        // gone after this turn, so a delegate must copy what it keeps.
        std::vector<char> data(chunk.data(), chunk.data() + n);
        if (_stdoutDelegate) _stdoutDelegate(&data);
    }
    if (_stdoutDelegate) _stdoutDelegate(nullptr);
}
