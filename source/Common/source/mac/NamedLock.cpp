#include "NamedLock.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <boost/crc.hpp>

#include "Platform/Settings.h"

namespace {

const int kSemaphorePermissions = 0600;

// The key every process derives from a lock name: ftok on "/tmp" with the CRC-32 of the name's
// bytes. The installer host derives it the same way, so this must not change.
bool LockNameToSempahoreKey_t(const std::string& name, int& key) {
    boost::crc_32_type crc;
    crc.process_bytes(name.data(), name.size());
    key_t made = ftok(Platform::SystemPath("/tmp").c_str(), static_cast<int>(crc.checksum()));
    if (made == static_cast<key_t>(-1)) return false;
    key = made;
    return true;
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
    boost::shared_ptr<NamedLock> probe;
    return !AcquireLock(name, probe);
}

NamedLock::NamedLock(const boost::shared_ptr<NamedLockPlat>& plat) : mPlat(plat) {}

NamedLock::~NamedLock() {
    // SEM_UNDO here cancels the undo entry of the take, so the unit is not given back twice
    // when the process ends.
    struct sembuf give = {0, 1, SEM_UNDO};
    semop(mPlat->semaphoreId, &give, 1);
}
