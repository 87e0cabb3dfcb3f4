#include "NamedLockGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OwnLockFile.h"
#include "Platform/Settings.h"

namespace {

const char kGuardFileName[] = "named-locks";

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

}  // namespace

std::string NamedLockGuard::Folder() {
    if (geteuid() == 0) return Platform::SystemPath("/run/quarnix");
    return Platform::SystemPath("/tmp") + "/.quarnix-locks-" + std::to_string(geteuid());
}

bool NamedLockGuard::Take(std::chrono::milliseconds maxWait) {
    if (mFd >= 0) return true;
    int folder = OpenGuardFolder();
    if (folder < 0) return false;
    int fd = OwnLockFile::Open(folder, kGuardFileName);
    close(folder);
    if (fd < 0) return false;
    if (OwnLockFile::LockExclusive(fd, maxWait) != OwnLockFile::LockResult::kTaken) {
        close(fd);
        return false;
    }
    mFd = fd;
    return true;
}

NamedLockGuard::~NamedLockGuard() {
    if (mFd >= 0) close(mFd);
}
