// The guard under which the named locks' semaphores are made and judged: an exclusive lock on a
// file only this user can open, which the kernel drops when its holder ends.
#pragma once

#include <chrono>
#include <string>

#include <boost/noncopyable.hpp>

// A process holds the guard from making a lock's semaphore until the semaphore has its unit, and
// while it judges a semaphore that was never given its unit. So a run of ours that meets such a
// semaphore under the guard knows that no run of ours is making it: its maker ended, or is a
// program outside this protocol.
//
// Each user has a guard of its own, in a folder of that user's alone: root's is in "/run/quarnix",
// any other user's in "/run/user/UID/quarnix" when its runtime folder "/run/user/UID" is the user's
// own (a real folder of the user's that no one else may write), else in "/tmp/.quarnix-locks-UID"
// (all under QUARNIX_ROOT). That is enough: a lock's semaphore is open (mode 0600) only to the user
// who made it and to root, and a root run never trusts a semaphore that another user made.
class NamedLockGuard : private boost::noncopyable {
public:
    NamedLockGuard() = default;
    ~NamedLockGuard();  // releases the guard when taken

    // Takes the guard, waiting up to maxWait for another holder. False when it cannot
    // be had: another process holds it all that time, or its folder or file is not this user's
    // own (a link, another owner, rights for others), or it cannot be made.
    bool Take(std::chrono::milliseconds maxWait);

    // The folder of this user's guard.
    static std::string Folder();

    // That folder, made when missing and opened without following a link: a descriptor of a
    // folder that belongs to this user and that nobody else may enter (the caller closes it), or -1.
    static int OpenFolder();

private:
    int mFd = -1;
};
