// NamedLock: a lock shared between processes and identified by a text name, held as one unit of
// a System V semaphore. Taking it never waits on a holder; the kernel gives it back when the
// holder ends. A lock is never held by two living processes, and a lock that no living process
// holds never stops a run for good: a semaphore is made, and one never given its unit is judged,
// only under this user's guard (NamedLockGuard.h), and such a one is removed and made anew after a
// moment, as is one whose unit was taken without undo by a process that has ended; a root run
// also replaces every semaphore that root did not make or that another user may change, so that
// no normal user's process can hold root's installs.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

// The IPC key of a lock name under keyFolder: ftok of the folder with the CRC-32 of the name's
// bytes. The locks use the folder "/tmp" (under QUARNIX_ROOT). False when ftok fails.
bool NamedLockKeyInFolder(const std::string& keyFolder, const std::string& name, int& key);

// For tests that hold a process between the steps of looking up a lock: hook is called with the
// step's name at each point where another process acting in between matters. None in a run.
using NamedLockStepHook = void (*)(const char* step);
void SetNamedLockStepHook(NamedLockStepHook hook);

class NamedLock : private boost::noncopyable {
public:
    // True when the lock was taken: lock then owns it, and the last owner's release frees it.
    // False when another holder has it or it cannot be reached; lock is then left as it was.
    static bool AcquireLock(const std::string& name, boost::shared_ptr<NamedLock>& lock);

    // True when the lock cannot be taken at this moment: it is held, or cannot be reached. The
    // probe reads the semaphore's value and takes nothing; a name never used before gets its
    // semaphore, free.
    static bool IsLocked(const std::string& name);

    virtual ~NamedLock();

    struct NamedLockPlat {
        int key = -1;          // the IPC key of the name
        int semaphoreId = -1;  // the semaphore set, -1 when there is none
    };

private:
    explicit NamedLock(const boost::shared_ptr<NamedLockPlat>& plat);

    boost::shared_ptr<NamedLockPlat> mPlat;
};
