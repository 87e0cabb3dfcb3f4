// The relay's handler passes a signal on through a process descriptor of the relaunched program,
// which keeps naming that process alone, so that nothing reaches another process that was given
// its id once it has been waited for.
#include "RelaunchSignalRelay.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "QLMLogger.h"

namespace {

const int kRelayedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Shared with the handler: lock-free atomics only.
std::atomic<int> sProcessFd{-1};  // the relaunched program's process descriptor, -1 before it runs
std::atomic<int> sPending{0};     // a signal that came before the program ran
std::atomic<int> sLast{0};        // the last signal that came
// 0 when the last one was passed on, else why not: an errno value, or kNotRunning.
std::atomic<int> sPassOnError{0};
const int kNotRunning = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the handler may use only lock-free atomics");

int PassOn(int processFd, int number) {
    if (syscall(SYS_pidfd_send_signal, processFd, number, nullptr, 0) == 0) return 0;
    return errno;
}

void Relay(int number) {
    const int savedErrno = errno;
    sLast.store(number);
    // Marked first, read after: Follow either sees the mark or the handler sees the descriptor.
    sPending.store(number);
    const int processFd = sProcessFd.load();
    sPassOnError.store(processFd >= 0 ? PassOn(processFd, number) : kNotRunning);
    errno = savedErrno;
}

const char* SignalName(int number) {
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

RelaunchSignalRelay::RelaunchSignalRelay() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = Relay;
    sigemptyset(&action.sa_mask);
    for (int number : kRelayedSignals) sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (int number : kRelayedSignals) sigaction(number, &action, nullptr);
}

RelaunchSignalRelay::~RelaunchSignalRelay() { Unfollow(); }

void RelaunchSignalRelay::Follow(pid_t relaunched) {
    const int processFd = static_cast<int>(syscall(SYS_pidfd_open, relaunched, 0));
    if (processFd < 0) {
        // Nothing can be passed on: the first process only waits.
        sPassOnError.store(errno);
        return;
    }
    sProcessFd.store(processFd);
    const int pending = sPending.exchange(0);
    if (pending != 0) sPassOnError.store(PassOn(processFd, pending));
}

void RelaunchSignalRelay::Unfollow() {
    const int processFd = sProcessFd.exchange(-1);
    if (processFd >= 0) close(processFd);
}

void RelaunchSignalRelay::LogWhatHappened() const {
    const int last = sLast.load();
    if (last == 0) return;
    const int error = sPassOnError.load();
    std::string what = std::string("The relaunching process received ") + SignalName(last);
    if (error == 0) {
        what += " and passed it on to the relaunched program; it ends with that program's status";
    } else {
        what += std::string(" and could not pass it on to the relaunched program (") +
                (error == kNotRunning ? "it was not running" : std::strerror(error)) +
                "); it ends with that program's status";
    }
    QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", what.c_str());
    // The relaunched run as root keeps a log of root's, which this process of the user's may no
    // longer write: the user in front of the terminal that sent the signal reads it here.
    std::fprintf(stderr, "Quarnix: %s\n", what.c_str());
}
