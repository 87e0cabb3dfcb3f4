/*
 * Opens a path that may hold no symbolic link by letting the kernel's openat2 resolve it in one
 * call. Where that call is missing, a walk opens one folder after another with O_PATH, each
 * relative to the descriptor of the one before. A shared flag remembers the missing call, so later
 * opens go straight to the walk.
 */
#include "Platform/NoLinkPath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "Platform/OwnedFd.h"
#include "Platform/TextHelpers.h"

namespace Platform {

namespace {

// An O_PATH open names the link itself when O_NOFOLLOW meets one; that is a link on the way too.
int RefuseLinkDescriptor(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // fd is closed on both refusals; OwnedFd restores errno after the close, so the caller
        // sees fstat's error.
        OwnedFd closing(fd);
        return -1;
    }
    if (S_ISLNK(info.st_mode)) {
        OwnedFd closing(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

// Goes from true to false and never back, so a stale relaxed read costs one more failing syscall
// and nothing else.
std::atomic<bool> gKernelHasOpenat2{true};

}  // namespace

int OpenWithoutLinksByComponents(int dirFd, const std::string& path, int flags, mode_t mode) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // A trailing slash asks for a folder; "." names the folder it stands in.
    const bool folderAsked = path.back() == '/';
    std::vector<std::string> parts = PathComponents(path);
    parts.erase(std::remove(parts.begin(), parts.end(), std::string(".")), parts.end());
    OwnedFd held;
    int at = dirFd;
    if (path[0] == '/') {
        held.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (held.get() < 0) return -1;
        at = held.get();
    }
    // With no parts left, as for "/" or "./", the starting folder itself is opened as ".".
    std::string last = ".";
    if (!parts.empty()) {
        last = parts.back();
        parts.pop_back();
    }
    for (const std::string& part : parts) {
        int next = openat(at, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        OwnedFd opened(next);
        struct stat info;
        if (fstat(next, &info) != 0) return -1;
        if (S_ISLNK(info.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        held.reset(opened.release());
        at = held.get();
    }
    if (folderAsked) flags |= O_DIRECTORY;
    int fd = openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    return (flags & O_PATH) != 0 ? RefuseLinkDescriptor(fd) : fd;
}

int OpenWithoutLinks(int dirFd, const std::string& path, int flags, mode_t mode) {
    if (gKernelHasOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
        // openat2 fails with EINVAL for a mode given without a creating flag, where openat would
        // ignore it.
        how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return (flags & O_PATH) != 0 ? RefuseLinkDescriptor(static_cast<int>(fd)) : static_cast<int>(fd);
        // Other errors, such as ELOOP, are the answer about the path itself; the walk is tried for
        // ENOSYS alone.
        if (errno != ENOSYS) return -1;
        gKernelHasOpenat2.store(false, std::memory_order_relaxed);
    }
    return OpenWithoutLinksByComponents(dirFd, path, flags, mode);
}

}  // namespace Platform
