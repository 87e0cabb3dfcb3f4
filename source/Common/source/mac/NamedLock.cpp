// Named locks: one System V semaphore of one unit per lock name, shared with the installer host.
#include "NamedLock.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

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

// The key of a lock name on this machine: the key folder is "/tmp" (under QUARNIX_ROOT).
bool LockNameToSempahoreKey_t(const std::string& name, int& key) {
    return NamedLockKeyInFolder(Platform::SystemPath("/tmp"), name, key);
}

// Opens the set of the key, or makes it with the unit free when nobody has yet. Only the
// process that made the set gives it its unit: a set that a racing process has just made may
// still read as held for a moment, never as free twice.
int OpenOrCreateSemaphore(key_t key) {
    int id = semget(key, 1, kSemaphorePermissions);
    if (id >= 0 || errno != ENOENT) return id;
    id = semget(key, 1, IPC_CREAT | IPC_EXCL | kSemaphorePermissions);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) != 0) return -1;
        return id;
    }
    if (errno != EEXIST) return -1;
    return semget(key, 1, kSemaphorePermissions);
}

}  // namespace

bool NamedLock::AcquireLock(const std::string& name, boost::shared_ptr<NamedLock>& lock) {
    boost::shared_ptr<NamedLockPlat> plat(new NamedLockPlat);
    if (!LockNameToSempahoreKey_t(name, plat->key)) return false;
    plat->semaphoreId = OpenOrCreateSemaphore(static_cast<key_t>(plat->key));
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
    int id = OpenOrCreateSemaphore(static_cast<key_t>(key));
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
