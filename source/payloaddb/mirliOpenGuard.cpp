#include "mirliOpenGuard.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include <sqlite3.h>

#include "QLMLogger.h"

namespace {

// Why SQLite must not have the file it opened at path, in words for the log; null when it may.
const char* Refusal(const struct stat& info) {
    if (S_ISFIFO(info.st_mode)) return "it is a FIFO, on which SQLite would wait for good";
    if (S_ISSOCK(info.st_mode)) return "it is a socket";
    return nullptr;
}

void LogRefusal(const char* path, const char* why) {
    QLM_Logger_Log("%s: %s: SQLite is not let open %s: %s\n", "QLM", "_info_", path, why);
}

// SQLite's "open" system call, as its Unix VFS calls it.
int GuardedOpen(const char* path, int flags, int mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // The kernel refuses a socket itself; the log still says what stood there.
        const int failure = errno;
        struct stat info;
        if (failure == ENXIO && ::stat(path, &info) == 0)
            if (const char* why = Refusal(info)) LogRefusal(path, why);
        errno = failure;
        return fd;
    }
    struct stat info;
    int refused = 0;
    if (::fstat(fd, &info) != 0) {
        refused = errno;
    } else if (const char* why = Refusal(info)) {
        LogRefusal(path, why);
        refused = ENXIO;
    }
    // The file's own flags stay as SQLite asked for them.
    if (refused == 0 && (flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) refused = errno;
    }
    if (refused == 0) return fd;
    ::close(fd);
    errno = refused;
    return -1;
}

}  // namespace

void mirliGuardDatabaseOpens() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr ||
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(GuardedOpen)) != SQLITE_OK)
            QLM_Logger_Log("%s: %s: SQLite's file opens cannot be guarded: a FIFO planted in the shared cache "
                           "folder may hold a run\n",
                           "QLM", "_info_");
    });
}
