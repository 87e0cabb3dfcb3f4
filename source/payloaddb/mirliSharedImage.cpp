#include "mirliSharedImage.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "MirliDataStore.h"
#include "Platform/WriteAll.h"
#include "mirlResult.h"
#include "mirliFileUtils.h"

namespace {

// SQLite's lock bytes in a database file (its "unix" locking): readers hold the shared range,
// a writer the reserved byte, then the pending byte, then the whole shared range while it writes.
const off_t kPendingByte = 0x40000000;
const off_t kReservedByte = kPendingByte + 1;
const off_t kSharedFirst = kPendingByte + 2;
const off_t kSharedSize = 510;

// Sets a lock of type on [start, start + length) of the open file: an open file description's lock,
// which the close of another descriptor of the same file in this process never drops, as it would
// drop a process's own record locks. Waits up to the busy timeout for a lock held elsewhere.
bool Lock(int fd, short type, off_t start, off_t length) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMirliBusyTimeoutMs);
    for (;;) {
        struct flock lock = {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Unlock(int fd) { (void)Lock(fd, F_UNLCK, 0, 0); }

// The whole file open on fd, up to one byte past the bound; false when it cannot be read.
bool ReadAll(int fd, std::vector<unsigned char>* bytes) {
    bytes->assign(static_cast<std::size_t>(kMirliSharedFileMaxBytes) + 1, 0);
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t now = ::pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) return false;
        if (now == 0) break;
        got += static_cast<std::size_t>(now);
    }
    bytes->resize(got);
    return true;
}

std::string SizeText(long long bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

mirliSharedImage::~mirliSharedImage() {
    if (mFile >= 0) ::close(mFile);
    if (mFolder >= 0) ::close(mFolder);
}

int mirliSharedImage::read(const std::string& folder, const std::string& name, std::string* why) {
    mName = name;
    mFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (mFolder < 0) {
        const int failure = errno;
        *why = "its folder " + folder + (failure == ELOOP || failure == ENOTDIR ? " is a link or no folder"
                                                                             : " cannot be opened: " + std::string(std::strerror(failure)));
        return failure == ELOOP || failure == ENOTDIR ? mirlErrPermission : mirlErrIO;
    }
    // Never waits on a FIFO, never follows a link; a socket the kernel refuses to open.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    mFile = ::openat(mFolder, name.c_str(), O_RDWR | flags);
    mWritable = mFile >= 0;
    if (mFile < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR || errno == ETXTBSY))
        mFile = ::openat(mFolder, name.c_str(), O_RDONLY | flags);
    if (mFile < 0) {
        const int failure = errno;
        if (failure == ENOENT) return mirlOK;  // no file: an empty copy, made when written
        if (failure == ELOOP) {
            *why = name + " is a link";
            return mirlErrPermission;
        }
        if (failure == ENXIO) {
            *why = name + " is no regular file";
            return mirlErrFailed;
        }
        *why = name + " cannot be opened: " + std::strerror(failure);
        return failure == EACCES || failure == EPERM ? mirlErrPermission : mirlErrIO;
    }
    struct stat info;
    if (::fstat(mFile, &info) != 0) {
        *why = name + " cannot be looked at: " + std::strerror(errno);
        return mirlErrIO;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = name + " is no regular file";
        return mirlErrFailed;
    }
    // Another name of the file may be another user's link to a file of root's.
    if (info.st_nlink != 1) {
        *why = name + " has other names (hard links)";
        return mirlErrPermission;
    }
    if (info.st_size > kMirliSharedFileMaxBytes) {
        *why = name + " holds " + SizeText(info.st_size) + ", more than the " + SizeText(kMirliSharedFileMaxBytes) +
               " it is read up to";
        return mirlErrDatabase;
    }
    if (!Lock(mFile, F_RDLCK, kSharedFirst, kSharedSize)) {
        *why = name + " was held under another connection's lock for more than " +
               std::to_string(kMirliBusyTimeoutMs) + " ms";
        return mirlErrBusy;
    }
    const bool read = ReadAll(mFile, &mOnDisk);
    Unlock(mFile);
    if (!read) {
        *why = name + " cannot be read: " + std::strerror(errno);
        return mirlErrIO;
    }
    if (mOnDisk.size() > static_cast<std::size_t>(kMirliSharedFileMaxBytes)) {
        *why = name + " grew past the " + SizeText(kMirliSharedFileMaxBytes) + " it is read up to";
        return mirlErrDatabase;
    }
    mGiven = mOnDisk;
    // A header that asks for a write-ahead log: the copy is read as a file with a rollback journal,
    // since the log beside the file is another user's.
    if (mGiven.size() >= 100 && mGiven[18] == 2 && mGiven[19] == 2) mGiven[18] = mGiven[19] = 1;
    return mirlOK;
}

bool mirliSharedImage::attach(sqlite3* db) {
    if (mGiven.empty()) return true;  // the connection's own empty database
    const sqlite3_int64 size = static_cast<sqlite3_int64>(mGiven.size());
    unsigned char* copy = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
    if (copy == nullptr) return false;
    std::memcpy(copy, mGiven.data(), mGiven.size());
    return sqlite3_deserialize(db, "main", copy, size, size,
                               SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) == SQLITE_OK;
}

int mirliSharedImage::publish(sqlite3* db, std::string* why) {
    sqlite3_int64 size = 0;
    unsigned char* serialized = sqlite3_serialize(db, "main", &size, 0);
    if (serialized == nullptr && size > 0) {
        *why = "its copy in memory cannot be taken";
        return mirlErrNoMemory;
    }
    std::vector<unsigned char> image(serialized, serialized + (serialized != nullptr ? size : 0));
    sqlite3_free(serialized);
    if (image == mGiven) return mirlOK;
    const int result = mFile < 0 ? make(image, why) : rewrite(image, why);
    if (result == mirlOK) mGiven = image;
    return result;
}

int mirliSharedImage::make(const std::vector<unsigned char>& image, std::string* why) {
    // Made without a name, whole, and then linked to its name: nobody ever reads it half written,
    // and a name somebody took meanwhile is never replaced.
    int fd = ::openat(mFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = ::openat(mFolder, mName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int failure = errno;
        *why = mName + (failure == EEXIST ? " was made by somebody else meanwhile"
                                          : " cannot be made: " + std::string(std::strerror(failure)));
        return failure == EEXIST ? mirlErrBusy : failure == EACCES || failure == EPERM ? mirlErrPermission : mirlErrIO;
    }
    bool written = Platform::WriteAll(fd, image.data(), image.size()) && ::fsync(fd) == 0;
    const int writeFailure = errno;
    if (written) mirliSetSharedAccessOf(fd);
    if (written && unnamed) {
        char procName[64];
        std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, procName, mFolder, mName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int failure = errno;
            ::close(fd);
            *why = mName + (failure == EEXIST ? " was made by somebody else meanwhile"
                                              : " cannot be given its name: " + std::string(std::strerror(failure)));
            return failure == EEXIST ? mirlErrBusy : mirlErrIO;
        }
    }
    if (!written) {
        // Only a file this open made itself, still of mode 0600 and root's, is taken back.
        if (!unnamed) (void)::unlinkat(mFolder, mName.c_str(), 0);
        ::close(fd);
        *why = mName + " cannot be written: " + std::strerror(writeFailure);
        return mirlErrIO;
    }
    mFile = fd;
    mWritable = true;
    mOnDisk = image;
    return mirlOK;
}

int mirliSharedImage::rewrite(const std::vector<unsigned char>& image, std::string* why) {
    if (!mWritable) {
        *why = mName + " cannot be written by this user";
        return mirlErrPermission;
    }
    // SQLite's exclusive lock, as its own writers take it: no reader of the installer host's reads a
    // page half written, and no other writer writes meanwhile.
    if (!Lock(mFile, F_WRLCK, kReservedByte, 1) || !Lock(mFile, F_WRLCK, kPendingByte, 1) ||
        !Lock(mFile, F_WRLCK, kSharedFirst, kSharedSize)) {
        Unlock(mFile);
        *why = mName + " was held under another connection's lock for more than " +
               std::to_string(kMirliBusyTimeoutMs) + " ms";
        return mirlErrBusy;
    }
    struct stat own, named;
    std::vector<unsigned char> now;
    int result = mirlOK;
    if (::fstat(mFile, &own) != 0 || ::fstatat(mFolder, mName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        own.st_dev != named.st_dev || own.st_ino != named.st_ino || own.st_nlink != 1) {
        *why = mName + " is no longer the one file of that name that was read";
        result = mirlErrBusy;
    } else if (!ReadAll(mFile, &now) || now != mOnDisk) {
        *why = mName + " was changed by another connection since it was read";
        result = mirlErrBusy;
    } else {
        // SQLite raised the header's change counter in the copy with the commit: other connections
        // learn from it that the pages they keep are stale.
        if (::lseek(mFile, 0, SEEK_SET) != 0 || !Platform::WriteAll(mFile, image.data(), image.size()) ||
            ::ftruncate(mFile, static_cast<off_t>(image.size())) != 0 || ::fdatasync(mFile) != 0) {
            *why = mName + " cannot be written: " + std::strerror(errno);
            result = mirlErrIO;
        } else {
            mOnDisk = image;
        }
    }
    Unlock(mFile);
    return result;
}

void mirliSharedImage::setAccess() {
    if (mFolder >= 0) mirliSetSharedAccessOf(mFolder);
    if (mFile >= 0) mirliSetSharedAccessOf(mFile);
}
