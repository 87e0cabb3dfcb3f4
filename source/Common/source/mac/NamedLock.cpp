// Named locks: one System V semaphore of one unit per lock name, shared with the installer host.
#include "NamedLock.h"

#include <errno.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/crc.hpp>

#include "NamedLockGuard.h"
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

// How long a semaphore never given its unit is waited for under the guard. No run of ours is
// making it then (a maker holds the guard until the unit is given), so only a program outside
// this protocol, such as the installer host, may still give it; after this it is taken for left
// behind, removed and made anew.
const auto kForeignMakerWait = std::chrono::seconds(1);
// How long the guard is waited for: more than a holder that waits for a foreign maker needs.
const auto kGuardWait = std::chrono::seconds(3);
const useconds_t kPause = 1000;
// A run gives up finding a usable semaphore after this long (someone keeps making them as fast
// as they are removed, or keeps the guard); the lock then reads as held.
const auto kGiveUp = std::chrono::seconds(6);

std::atomic<NamedLockStepHook> sStepHook{nullptr};

void Step(const char* name) {
    if (NamedLockStepHook hook = sStepHook.load()) hook(name);
}

union SemaphoreArgument {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// The key of a lock name on this machine: the key folder is "/tmp" (under QUARNIX_ROOT).
bool LockNameToSempahoreKey_t(const std::string& name, int& key) {
    return NamedLockKeyInFolder(Platform::SystemPath("/tmp"), name, key);
}

bool Removed() { return errno == EINVAL || errno == EIDRM; }

// What a semaphore tells of its lock.
enum class SetState {
    kUsable,     // its unit is free, or held by a living process
    kUnmade,     // made, and not given its unit yet
    kAbandoned,  // of no use: see Examine
    kChanged,    // another process acted on it while it was read: read it again
    kGone,       // removed meanwhile
    kUnreadable,
};

SetState FailedRead() { return Removed() ? SetState::kGone : SetState::kUnreadable; }

// A root run takes the word only of sets that root made and that no other user may change: any
// user can make a set at a lock's key before root does (left at 0, or holding its unit in a
// process of its own), and the maker of a set can always change or remove it.
bool Trusted(const struct semid_ds& info) {
    if (geteuid() != 0) return true;
    return info.sem_perm.cuid == 0 && info.sem_perm.uid == 0 && (info.sem_perm.mode & 077) == 0;
}

// Whether a process has ended: it is gone, or it is a zombie that waits only for its parent to
// collect its status. The kernel undoes a process's takes before it becomes a zombie. A group
// leader whose other threads still run also shows as a zombie; its takes are undone only when
// the last thread ends, so it counts as living.
bool ProcessEnded(int pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* status = std::fopen(path, "re");
    if (status == nullptr) return errno == ENOENT;
    bool zombie = false;
    long threads = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "State:", 6) == 0) {
            const char* state = line + 6 + std::strspn(line + 6, " \t");
            zombie = *state == 'Z' || *state == 'X';
        }
        if (std::strncmp(line, "Threads:", 8) == 0) threads = std::strtol(line + 8, nullptr, 10);
    }
    std::fclose(status);
    return zombie && threads <= 1;
}

// Reads a semaphore's state. A set is abandoned when a root run does not trust it, or when its
// unit was taken by a process that has ended (a take without undo). A set whose value is 0 and
// that nobody ever took (no semop time) has not been given its unit yet.
//
// The reads are not one atomic step, so the order matters: once the value reads 0, the last
// process is read and found ended before the value is read again, and read once more after. When it is the same process both
// times, nobody acted on the set in between (the end of a process undoes its take before it
// counts as ended), so a value of 0 then is a unit that the ended process took without undo, and
// nobody can take or give it any more: removing the set takes nothing from a living holder.
SetState Examine(int id) {
    struct semid_ds info;
    SemaphoreArgument argument;
    argument.buf = &info;
    if (semctl(id, 0, IPC_STAT, argument) != 0) return FailedRead();
    if (!Trusted(info)) return SetState::kAbandoned;
    int value = semctl(id, 0, GETVAL);
    if (value < 0) return FailedRead();
    if (value > 0) return SetState::kUsable;
    int lastProcess = semctl(id, 0, GETPID);
    if (lastProcess < 0) return FailedRead();
    Step("examine:last-process");
    // 0: the holder lives where this process cannot see it, or nobody acted on the set yet.
    bool lastEnded = lastProcess > 0 && ProcessEnded(lastProcess);
    value = semctl(id, 0, GETVAL);
    if (value < 0) return FailedRead();
    Step("examine:value");
    if (value > 0) return SetState::kUsable;
    if (semctl(id, 0, IPC_STAT, argument) != 0) return FailedRead();
    if (info.sem_otime == 0) return SetState::kUnmade;
    if (!lastEnded) return SetState::kUsable;
    int again = semctl(id, 0, GETPID);
    if (again < 0) return FailedRead();
    return again == lastProcess ? SetState::kAbandoned : SetState::kChanged;
}

// Removes a semaphore judged abandoned. False when it is not this process's to remove.
bool Remove(int id) {
    Step("remove");
    return semctl(id, 0, IPC_RMID) == 0 || Removed();
}

// Under the guard: makes the key's semaphore with its unit free when there is none, or judges
// the one there. The set's id when it is usable; -1 with errno EAGAIN when the caller should
// look again; -1 otherwise when there is none to be had.
int MakeOrJudgeUnderGuard(key_t key) {
    int id = semget(key, 1, kSemaphorePermissions);
    if (id < 0) {
        if (errno != ENOENT) return -1;
        id = semget(key, 1, IPC_CREAT | IPC_EXCL | kSemaphorePermissions);
        if (id < 0) {
            if (errno == EEXIST) errno = EAGAIN;  // made by a program outside the guard
            return -1;
        }
        Step("make:created");
        if (semctl(id, 0, SETVAL, 1) == 0) return id;
        if (Removed()) errno = EAGAIN;  // a root run did not trust it: a normal user's set
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kForeignMakerWait;
    for (;;) {
        SetState state = Examine(id);
        switch (state) {
        case SetState::kUsable:
            return id;
        case SetState::kUnreadable:
            return -1;
        case SetState::kGone:
        case SetState::kChanged:
            errno = EAGAIN;
            return -1;
        case SetState::kUnmade:
            if (std::chrono::steady_clock::now() < deadline) {
                usleep(kPause);
                continue;
            }
            break;
        case SetState::kAbandoned:
            break;
        }
        if (!Remove(id)) return -1;
        errno = EAGAIN;
        return -1;
    }
}

// The set of the key, once it is one whose value tells the truth: made and given its unit, and
// (for a root run) made by root and closed to others; a set that cannot tell the truth is removed
// and made anew where this process may. -1 when there is none to be had (the lock then reads as
// held).
int OpenUsableSemaphore(key_t key) {
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUp;
    while (std::chrono::steady_clock::now() < giveUp) {
        int id = semget(key, 1, kSemaphorePermissions);
        if (id < 0 && errno != ENOENT) return -1;
        if (id >= 0) {
            SetState state = Examine(id);
            if (state == SetState::kUsable) return id;
            if (state == SetState::kUnreadable) return -1;
            if (state == SetState::kGone || state == SetState::kChanged) continue;
            if (state == SetState::kAbandoned) {
                if (!Remove(id)) return -1;
                continue;
            }
        }
        // None yet, or one never given its unit: making and judging those happen under the guard.
        NamedLockGuard guard;
        if (!guard.Take(kGuardWait)) return -1;
        Step("guard:taken");
        id = MakeOrJudgeUnderGuard(key);
        if (id >= 0 || errno != EAGAIN) return id;
    }
    return -1;
}

}  // namespace

void SetNamedLockStepHook(NamedLockStepHook hook) { sStepHook = hook; }

bool NamedLock::AcquireLock(const std::string& name, boost::shared_ptr<NamedLock>& lock) {
    boost::shared_ptr<NamedLockPlat> plat(new NamedLockPlat);
    if (!LockNameToSempahoreKey_t(name, plat->key)) return false;
    // A set found usable may be removed before the take reaches it (its last taker had ended
    // without undo just then): the lock is then looked up again instead of reading as held.
    for (int attempt = 0; attempt < 3; ++attempt) {
        plat->semaphoreId = OpenUsableSemaphore(static_cast<key_t>(plat->key));
        if (plat->semaphoreId < 0) return false;
        struct sembuf take = {0, -1, IPC_NOWAIT | SEM_UNDO};
        if (semop(plat->semaphoreId, &take, 1) == 0) {
            lock.reset(new NamedLock(plat));
            return true;
        }
        if (!Removed()) return false;
    }
    return false;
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
