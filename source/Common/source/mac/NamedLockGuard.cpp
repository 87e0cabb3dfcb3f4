#include "NamedLockGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OwnLockFile.h"
#include "Platform/Settings.h"

namespace {

const char kGuardFileName[] = "named-locks";

// Where this user's guard folder is: the folder it is made in (a descriptor to close, or AT_FDCWD
// when name is a whole path) and its name there, and its whole path.
struct GuardPlace {
    int parent = AT_FDCWD;
    std::string name;
    std::string path;
};

std::string RuntimeFolder(uid_t uid) { return Platform::SystemPath("/run/user/" + std::to_string(uid)); }

// The user's runtime folder, opened, when it is one of the user's own: a real folder (not a link)
// that belongs to the user and in which no other user can make or remove names. -1 otherwise.
int OpenRuntimeFolder(uid_t uid) {
    const int fd = open(RuntimeFolder(uid).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Root's guard is in "/run/quarnix". Another user's is in a folder of its runtime folder, where no
// other user can make a name first; only a user without one (no login session made it) keeps it in
// the world-writable "/tmp", where any user can take the name before it and hold its runs back.
GuardPlace PlaceOfGuard() {
    GuardPlace place;
    const uid_t uid = geteuid();
    if (uid == 0) {
        place.name = place.path = Platform::SystemPath("/run/quarnix");
        return place;
    }
    place.parent = OpenRuntimeFolder(uid);
    if (place.parent >= 0) {
        place.name = "quarnix";
        place.path = RuntimeFolder(uid) + "/" + place.name;
    } else {
        place.parent = AT_FDCWD;
        place.name = place.path = Platform::SystemPath("/tmp") + "/.quarnix-locks-" + std::to_string(uid);
    }
    return place;
}

// The guard folder, made when missing and opened without following a link: a descriptor of a
// folder that belongs to this user and that nobody else may enter, or -1.
int OpenGuardFolder() {
    if (geteuid() == 0) (void)mkdir(Platform::SystemPath("/run").c_str(), 0755);
    GuardPlace place = PlaceOfGuard();
    (void)mkdirat(place.parent, place.name.c_str(), 0700);
    int fd = openat(place.parent, place.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (place.parent != AT_FDCWD) close(place.parent);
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
    GuardPlace place = PlaceOfGuard();
    if (place.parent != AT_FDCWD) close(place.parent);
    return place.path;
}

int NamedLockGuard::OpenFolder() { return OpenGuardFolder(); }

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
