/*
 * Open vets a lock file and hands back its descriptor, which LockExclusive then polls with flock;
 * both leave closing it to the caller.
 */
#include "OwnLockFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnLockFile {

int Open(int folderFd, const char* name) {
    int fd = ::openat(folderFd, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat info;
    // O_CREAT's 0600 does not alter an existing file, so its rights are checked here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EPERM;
        return -1;
    }
    return fd;
}

LockResult LockExclusive(int fd, std::chrono::milliseconds maxWait) {
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return LockResult::kFailed;
        // Checked only after a failed try, so a maxWait of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) return LockResult::kBusy;
        ::usleep(1000);
    }
    return LockResult::kTaken;
}

}  // namespace OwnLockFile
