#include "mirliBackupFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "MirliDataStore.h"
#include "OwnLockFile.h"
#include "QLMLogger.h"
#include "mirlResult.h"
#include "mirliFileUtils.h"
#include "mirliNames.h"

namespace {

std::atomic<void (*)(mirliBackupStep)> gStepHook(nullptr);

}  // namespace

void mirliSetBackupStepHook(void (*hook)(mirliBackupStep step)) { gStepHook.store(hook); }

void mirliBackupStepReached(mirliBackupStep step) {
    if (void (*hook)(mirliBackupStep) = gStepHook.load()) hook(step);
}

MirliBackupFolder::MirliBackupFolder(const std::string& path) : mResult(OpenFolder(path)) {
    if (mResult == mirlOK) mResult = TakeLock(path);
    if (mResult != mirlOK && mFolder >= 0) {
        ::close(mFolder);
        mFolder = -1;
    }
}

MirliBackupFolder::~MirliBackupFolder() {
    if (mLock >= 0) ::close(mLock);
    if (mFolder >= 0) ::close(mFolder);
}

int MirliBackupFolder::OpenFolder(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    mFolder = ::open(path.c_str(), kFlags);
    if (mFolder < 0 && errno == ENOENT) {
        int created = mirliCreateDirectory(path);
        if (created != mirlOK) {
            QLM_Logger_Log("%s: %s: The backup folder %s cannot be made (error %d): the backup is not refreshed\n",
                           "QLM", "_info_", path.c_str(), created);
            return created;
        }
        mFolder = ::open(path.c_str(), kFlags);
    }
    if (mFolder >= 0) return mirlOK;
    // A link there would have the refresh write, and clean up, wherever it points: in the Mirl
    // folder itself, the live database's log among the rest.
    if (errno == ELOOP || errno == ENOTDIR)
        QLM_Logger_Log("%s: %s: The backup folder %s is not a folder (a link, or another kind of file): it is "
                       "left as it is and the backup is not refreshed\n",
                       "QLM", "_info_", path.c_str());
    else
        QLM_Logger_Log("%s: %s: The backup folder %s cannot be opened (%s): the backup is not refreshed\n", "QLM",
                       "_info_", path.c_str(), std::strerror(errno));
    return mirlErrIO;
}

// Refreshes of concurrent runs take turns, and a temporary copy found while holding the lock was
// left by a refresh that was interrupted. The lock ends with the descriptor, also when the process
// is killed; like a statement, a refresh waits for another holder no longer than the busy timeout.
// It is on a file only this user can open: a lock on anything another user may open, the folder
// itself included, lets that user hold refreshes back and the backup fall behind.
int MirliBackupFolder::TakeLock(const std::string& path) {
    mLock = OwnLockFile::Open(mFolder, mirli::dbBackupLockName);
    if (mLock < 0) {
        if (errno == ELOOP || errno == EPERM)
            QLM_Logger_Log("%s: %s: The refresh lock %s/%s is not a file only its owner can open: it is left as "
                           "it is and the backup is not refreshed\n",
                           "QLM", "_info_", path.c_str(), mirli::dbBackupLockName);
        else
            QLM_Logger_Log("%s: %s: The refresh lock %s/%s cannot be opened (%s): the backup is not refreshed\n",
                           "QLM", "_info_", path.c_str(), mirli::dbBackupLockName, std::strerror(errno));
        return mirlErrIO;
    }
    switch (OwnLockFile::LockExclusive(mLock, std::chrono::milliseconds(kMirliBusyTimeoutMs))) {
    case OwnLockFile::LockResult::kTaken:
        return mirlOK;
    case OwnLockFile::LockResult::kBusy:
        QLM_Logger_Log("%s: %s: Another refresh held the lock %s/%s longer than %d ms: this refresh of the backup "
                       "is not made\n",
                       "QLM", "_info_", path.c_str(), mirli::dbBackupLockName, kMirliBusyTimeoutMs);
        return mirlErrBusy;
    case OwnLockFile::LockResult::kFailed:
        break;
    }
    QLM_Logger_Log("%s: %s: The refresh lock %s/%s cannot be taken (%s): the backup is not refreshed\n", "QLM",
                   "_info_", path.c_str(), mirli::dbBackupLockName, std::strerror(errno));
    return mirlErrIO;
}
