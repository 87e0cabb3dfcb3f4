#include "NamedLockGuard.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "Platform/Settings.h"

namespace {

const char kGuardFileName[] = "named-locks";
const useconds_t kGuardPause = 1000;

// The guard folder, made when missing and opened without following a link: a descriptor of a
// folder that belongs to this user and that nobody else may enter, or -1.
int OpenGuardFolder() {
    const std::string folder = NamedLockGuard::Folder();
    if (geteuid() == 0) (void)mkdir(Platform::SystemPath("/run").c_str(), 0755);
    (void)mkdir(folder.c_str(), 0700);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() ||
        ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The guard file in its folder, made when missing, never through a link: a regular file of this
// user's, or -1.
int OpenGuardFile() {
    int folder = OpenGuardFolder();
    if (folder < 0) return -1;
    int fd = openat(folder, kGuardFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    close(folder);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string NamedLockGuard::Folder() {
    if (geteuid() == 0) return Platform::SystemPath("/run/quarnix");
    return Platform::SystemPath("/tmp") + "/.quarnix-locks-" + std::to_string(geteuid());
}

bool NamedLockGuard::Take(long maxWaitMicroseconds) {
    if (mFd >= 0) return true;
    int fd = OpenGuardFile();
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(maxWaitMicroseconds);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
            close(fd);
            return false;
        }
        usleep(kGuardPause);
    }
    mFd = fd;
    return true;
}

NamedLockGuard::~NamedLockGuard() {
    if (mFd >= 0) close(mFd);
}
