// Named locks: one System V semaphore of one unit per lock name, shared with the installer host.
#include "NamedLock.h"

#include <errno.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <boost/crc.hpp>

#include "Platform/Settings.h"

// The installer host derives the key the same way, so this must not change.
bool NamedLockKeyInFolder(const std::string& keyFolder, const std::string& name, int& key) {
    boost::crc_32_type crc;
    crc.process_bytes(name.data(), name.size());
    key_t made = ftok(keyFolder.c_str(), static_cast<int>(crc.checksum()));
    if (made == static_cast<key_t>(-1)) return false;
    key = made;
    return true;
}

namespace {

const int kSemaphorePermissions = 0600;

// How long a set that its maker has not yet given its unit is waited for. The maker does that
// at once, so a set still without its unit after this was left by a maker that ended (or
// stalled) in between: it is removed and made anew. A maker that stalled finds its set gone
// and starts over, so no set is ever given its unit twice.
const long kMakerWaitMicroseconds = 1000000;
const useconds_t kMakerPause = 1000;
// A root run that removes sets other users made gives up after this long of finding one again
// (someone keeps making them as fast as they are removed).
const long kReplaceMicroseconds = 5000000;

union SemaphoreArgument {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// The key of a lock name on this machine: the key folder is "/tmp" (under QUARNIX_ROOT).
bool LockNameToSempahoreKey_t(const std::string& name, int& key) {
    return NamedLockKeyInFolder(Platform::SystemPath("/tmp"), name, key);
}

long MicrosecondsSince(const struct timespec& start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000L;
}

// Opens the set of the key, or makes it with the unit free when nobody has yet. Only the
// process that made the set gives it its unit. -1 when there is none to be had; errno EAGAIN
// when the set just made was removed before it got its unit (the caller starts over).
int OpenOrCreateSemaphore(key_t key) {
    int id = semget(key, 1, kSemaphorePermissions);
    if (id >= 0 || errno != ENOENT) return id;
    id = semget(key, 1, IPC_CREAT | IPC_EXCL | kSemaphorePermissions);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) == 0) return id;
        if (errno == EINVAL || errno == EIDRM) errno = EAGAIN;  // taken for abandoned meanwhile
        return -1;
    }
    if (errno != EEXIST) return -1;
    id = semget(key, 1, kSemaphorePermissions);
    if (id < 0 && errno == ENOENT) errno = EAGAIN;  // removed again at once
    return id;
}

// What a set tells of its lock.
enum class SetState {
    kUsable,     // its unit is free, or held by a living process
    kUnmade,     // made, and not given its unit yet
    kAbandoned,  // of no use: see Examine
    kGone,       // removed meanwhile
    kUnreadable,
};

// A root run takes the word only of sets that root made and that no other user may change: any
// user can make a set at a lock's key before root does (left at 0, or holding its unit in a
// process of its own), and the maker of a set can always change or remove it.
bool Trusted(const struct semid_ds& info) {
    if (geteuid() != 0) return true;
    return info.sem_perm.cuid == 0 && info.sem_perm.uid == 0 && (info.sem_perm.mode & 077) == 0;
}

// Whether the process that last took the unit has ended: it is gone, or it is a zombie that
// waits only for its parent to collect its status. A take is undone when its process ends, so a
// unit still taken after that was taken without undo. A process id of 0 (the holder lives where
// this process cannot see it) and any other process that exists count as living.
bool HolderEnded(int id) {
    int pid = semctl(id, 0, GETPID);
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0) return errno == ESRCH;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* stat = std::fopen(path, "re");
    if (stat == nullptr) return false;
    char line[512] = {0};
    bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // "pid (name) state ...": the name may hold anything, so the state follows its last ')'.
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    return end != nullptr && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

// A set is abandoned when a root run does not trust it, or when its unit is taken by a process
// that has ended. A set whose unit is at 0 and that nobody ever took (no semop time) has not been
// given its unit yet.
SetState Examine(int id) {
    struct semid_ds info;
    SemaphoreArgument argument;
    argument.buf = &info;
    if (semctl(id, 0, IPC_STAT, argument) != 0)
        return errno == EINVAL || errno == EIDRM ? SetState::kGone : SetState::kUnreadable;
    if (!Trusted(info)) return SetState::kAbandoned;
    int value = semctl(id, 0, GETVAL);
    if (value < 0) return errno == EINVAL || errno == EIDRM ? SetState::kGone : SetState::kUnreadable;
    if (value > 0) return SetState::kUsable;
    if (info.sem_otime == 0) return SetState::kUnmade;
    return HolderEnded(id) ? SetState::kAbandoned : SetState::kUsable;
}

// The set of the key, once it is one whose value tells the truth: made and given its unit, and
// (for a root run) made by root and closed to others; a set that cannot tell the truth is removed
// and made anew where this process may. -1 when there is none to be had (the lock then reads as
// held).
int OpenUsableSemaphore(key_t key) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int waitingFor = -1;  // the unmade set being waited for
    struct timespec waitStart = start;
    for (;;) {
        int id = OpenOrCreateSemaphore(key);
        if (id < 0 && errno != EAGAIN) return -1;
        SetState state = id < 0 ? SetState::kGone : Examine(id);
        if (state == SetState::kUsable) return id;
        if (state == SetState::kUnreadable) return -1;
        if (state == SetState::kUnmade) {
            if (id != waitingFor) {
                waitingFor = id;
                clock_gettime(CLOCK_MONOTONIC, &waitStart);
            }
            if (MicrosecondsSince(waitStart) < kMakerWaitMicroseconds) {
                usleep(kMakerPause);
                continue;
            }
            state = SetState::kAbandoned;
        }
        if (state == SetState::kAbandoned && semctl(id, 0, IPC_RMID) != 0 && errno != EINVAL && errno != EIDRM)
            return -1;  // not this process's to remove
        if (MicrosecondsSince(start) > kReplaceMicroseconds + kMakerWaitMicroseconds) return -1;
    }
}

}  // namespace

bool NamedLock::AcquireLock(const std::string& name, boost::shared_ptr<NamedLock>& lock) {
    boost::shared_ptr<NamedLockPlat> plat(new NamedLockPlat);
    if (!LockNameToSempahoreKey_t(name, plat->key)) return false;
    plat->semaphoreId = OpenUsableSemaphore(static_cast<key_t>(plat->key));
    if (plat->semaphoreId < 0) return false;
    struct sembuf take = {0, -1, IPC_NOWAIT | SEM_UNDO};
    if (semop(plat->semaphoreId, &take, 1) != 0) return false;
    lock.reset(new NamedLock(plat));
    return true;
}

bool NamedLock::IsLocked(const std::string& name) {
    // The probe reads the unit and takes nothing: a probe that took and gave back the unit
    // would make a run that probes at the same moment see the lock as held.
    int key = -1;
    if (!LockNameToSempahoreKey_t(name, key)) return true;
    int id = OpenUsableSemaphore(static_cast<key_t>(key));
    if (id < 0) return true;
    return semctl(id, 0, GETVAL) <= 0;
}

NamedLock::NamedLock(const boost::shared_ptr<NamedLockPlat>& plat) : mPlat(plat) {}

NamedLock::~NamedLock() {
    // SEM_UNDO here cancels the undo entry of the take, so the unit is not given back twice
    // when the process ends.
    struct sembuf give = {0, 1, SEM_UNDO};
    semop(mPlat->semaphoreId, &give, 1);
}
