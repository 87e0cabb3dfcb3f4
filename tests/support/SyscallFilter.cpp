/*
 * Runs a test's function in a forked child under a seccomp filter that makes chosen system calls
 * fail or stop before they take effect. The child installs the filter and sends its listener
 * descriptor to the parent over a socket pair before the function starts. The parent then steps
 * through the stopped calls with NextHeldCall and Release, and ends with Wait, to let the child
 * finish, or Kill, to leave it cut off at a call.
 */
#include "SyscallFilter.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

namespace testsupport {

namespace {

#if defined(__x86_64__)
// Call numbers differ between architectures, so the filter compares numbers only for calls made
// under this one.
const unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
const unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "SyscallFilter knows the system call numbers of x86-64 and AArch64 only"
#endif

// AArch64 has only the forms ending in "at", hence the conditions. A C library may use either form
// for the same function, so both are listed.
const int kNameChangeCalls[] = {
#ifdef __NR_rename
    __NR_rename,
#endif
#ifdef __NR_link
    __NR_link,
#endif
#ifdef __NR_unlink
    __NR_unlink,
#endif
    __NR_renameat, __NR_renameat2, __NR_linkat, __NR_unlinkat,
};

const int kModeChangeCalls[] = {
#ifdef __NR_chmod
    __NR_chmod,
#endif
    __NR_fchmod, __NR_fchmodat,
};

sock_filter Statement(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
// The two offsets count instructions to skip after this one; 0 goes on with the next.
sock_filter Jump(unsigned short code, unsigned k, unsigned char ifTrue, unsigned char ifFalse) {
    return BPF_JUMP(code, k, ifTrue, ifFalse);
}

// Each block loads what it tests and, when it does not match, jumps just past its own end. The
// first return reached decides, so a renameat2 refused by the first block is not held by a later
// one.
std::vector<sock_filter> Program(const SyscallFilter& filter) {
    const unsigned nr = offsetof(seccomp_data, nr);
    std::vector<sock_filter> program = {
        Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (filter.renameNoReplaceUnsupported) {
        // The flags are renameat2's fifth argument; their low word is enough on little-endian.
        program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, nr));
        // The 3 skips the load, the flag test and the return.
        program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3));
        // Arguments take 8 bytes each and start at byte 16 of seccomp_data, so the fifth is at 16
        // + 32 = 48.
        program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(__u64)));
        program.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1));
        // EINVAL is what the kernel answers when a file system does not support the flag.
        program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL));
    }
    if (filter.flockUnavailable) {
        program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, nr));
        program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1));
        program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK));
    }
    std::vector<int> held;
    if (filter.holdNameChanges) held.insert(held.end(), std::begin(kNameChangeCalls), std::end(kNameChangeCalls));
    if (filter.holdModeChanges) held.insert(held.end(), std::begin(kModeChangeCalls), std::end(kModeChangeCalls));
    for (int call : held) {
        program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, nr));
        program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        // The kernel suspends the calling thread here until the listener's owner answers.
        program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    }
    program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return program;
}

// Installs the filter in this process; answers the listener of held calls, -1 when nothing is
// held, -2 on failure.
int Install(const SyscallFilter& filter) {
    std::vector<sock_filter> program = Program(filter);
    sock_fprog fprog;
    fprog.len = static_cast<unsigned short>(program.size());
    fprog.filter = program.data();
    // Without this, the kernel refuses a filter from an unprivileged process. Neither this setting
    // nor the filter can be undone, which is why Install belongs in the child.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -2;
    const bool holds = filter.holdNameChanges || filter.holdModeChanges;
    const unsigned flags = holds ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0;
    long result = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &fprog);
    if (result < 0) return -2;
    // With the listener flag the result is a new descriptor, otherwise it is 0, which must not be
    // taken for one.
    return holds ? static_cast<int>(result) : -1;
}

// A message of one byte with room for one descriptor.
struct OneByteMessage {
    OneByteMessage() {
        std::memset(&header, 0, sizeof header);
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    // The header points into the object itself, so a copy would still refer to the original's
    // buffers.
    OneByteMessage(const OneByteMessage&) = delete;
    OneByteMessage& operator=(const OneByteMessage&) = delete;

    char byte = 0;
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header;
};

// One byte over the socket: 'l' with the listener attached, 'n' when there is none, 'x' when
// the filter could not be installed.
void SendOutcome(int socket, int listener) {
    OneByteMessage message;
    message.byte = listener >= 0 ? 'l' : listener == -1 ? 'n' : 'x';
    if (listener >= 0) {
        cmsghdr* header = CMSG_FIRSTHDR(&message.header);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
    } else {
        // The control buffer has not been filled in, and the kernel would try to read a header
        // from it.
        message.header.msg_control = nullptr;
        message.header.msg_controllen = 0;
    }
    while (sendmsg(socket, &message.header, 0) < 0 && errno == EINTR) {
    }
}

// Answers the listener the child sent, -1 when it sent none, -2 when its filter failed.
int ReceiveOutcome(int socket) {
    OneByteMessage message;
    ssize_t got;
    while ((got = recvmsg(socket, &message.header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    // A result of 0 means the child ended before it sent its byte.
    if (got != 1 || message.byte == 'x') return -2;
    if (message.byte == 'n') return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message.header);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -2;
    int listener;
    std::memcpy(&listener, CMSG_DATA(header), sizeof(int));
    return listener;
}

}  // namespace

FilteredChild::FilteredChild(const SyscallFilter& filter, const std::function<void()>& body) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return;
    mPid = fork();
    if (mPid == 0) {
        close(sockets[0]);
        int listener = Install(filter);
        // No held call may come before this message: the parent cannot answer one until it has the
        // listener, and both would wait forever.
        SendOutcome(sockets[1], listener);
        close(sockets[1]);
        // The child's own copy would keep a held call waiting even after the parent closed its
        // listener.
        if (listener >= 0) close(listener);
        if (listener == -2) _exit(70);
        body();
        // _exit skips exit handlers and does not flush output buffers copied from the parent,
        // which would otherwise be written twice.
        _exit(0);
    }
    // While the parent kept this end open, recvmsg would not see the end of the stream if the
    // child died early.
    close(sockets[1]);
    if (mPid > 0) {
        int outcome = ReceiveOutcome(sockets[0]);
        mInstalled = outcome != -2;
        mListener = outcome >= 0 ? outcome : -1;
    }
    close(sockets[0]);
}

FilteredChild::~FilteredChild() {
    if (mListener >= 0) close(mListener);  // held calls go on
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
}

// Blocks without a time limit until the child reaches a held call. A call still held from before
// is released first, so a plain loop over this method steps through them.
bool FilteredChild::NextHeldCall() {
    if (mListener < 0) return false;
    if (mHeld) Release();
    for (;;) {
        pollfd ready = {mListener, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!(ready.revents & POLLIN)) return false;  // the child has ended
        seccomp_notif request;
        // The kernel rejects a request structure that is not zeroed.
        std::memset(&request, 0, sizeof request);
        if (ioctl(mListener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;  // ENOENT: the call ended before it was read
            return false;
        }
        mHeld = true;
        mHeldId = request.id;
        return true;
    }
}

void FilteredChild::Release() {
    if (!mHeld) return;
    mHeld = false;
    seccomp_notif_resp response;
    std::memset(&response, 0, sizeof response);
    response.id = mHeldId;
    // The kernel carries out the call itself, with the child's own arguments; error and value must
    // stay 0 for this.
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(mListener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// A call held at this moment is never carried out, so the files stay as they were just before it.
void FilteredChild::Kill() {
    if (mPid <= 0) return;
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
    mHeld = false;
}

bool FilteredChild::Wait() {
    if (mPid <= 0) return false;
    while (NextHeldCall()) Release();
    int status = 0;
    pid_t ended = waitpid(mPid, &status, 0);
    mPid = -1;
    // Death by a signal and a nonzero status, such as the 70 of a failed filter, both answer
    // false.
    return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
