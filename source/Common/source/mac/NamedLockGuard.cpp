#include "NamedLockGuard.h"

#include <unistd.h>

#include "OwnLockFile.h"

namespace {

const char kGuardFileName[] = "named-locks";

}  // namespace

std::string NamedLockGuard::Folder() { return OwnLockFile::FolderPath(); }

bool NamedLockGuard::Take(std::chrono::milliseconds maxWait) {
    if (mFd >= 0) return true;
    int folder = OwnLockFile::OpenFolder();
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
