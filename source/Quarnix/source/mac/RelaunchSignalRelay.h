// The first process of a relaunch, while it waits for the relaunched program: the signals that
// would end it (a caller's SIGTERM, a terminal's SIGINT or SIGHUP) are passed on to that program,
// and the first process goes on waiting, so that its status is still the relaunched run's.
#pragma once

#include <sys/types.h>

#include <boost/noncopyable.hpp>

class RelaunchSignalRelay : private boost::noncopyable {
public:
    // Takes SIGTERM, SIGINT and SIGHUP for the rest of the process, which ends once it has waited
    // for the relaunched program: a signal that comes after the wait no longer changes its status.
    // One relay a process.
    RelaunchSignalRelay();
    ~RelaunchSignalRelay();  // stops following the program

    // The relaunched program has started: what arrives from now on is passed on to it, and so is
    // a signal that arrived before. Call it once, before the program is waited for.
    void Follow(pid_t relaunched);
    // The program has been waited for: nothing is passed on any more.
    void Unfollow();

    // Logs what the relay did, and says it on standard error: nothing when no signal came, else
    // one line that names the last signal and says whether it was passed on.
    void LogWhatHappened() const;
};
