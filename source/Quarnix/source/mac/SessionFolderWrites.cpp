#include "SessionFolderWrites.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <random>
#include <vector>

#include "FileSystemUtilsMac.h"
#include "FileTreeCopy.h"
#include "Platform/WriteAll.h"

namespace SessionFolderWrites {

namespace {

using FileTreeCopy::FileDescriptor;

std::string Failed(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// A copy being written: its descriptor and, once it has one, its temporary name in the folder.
struct Temporary {
    FileDescriptor fd;
    std::string name;
    bool named = false;
};

std::string TemporaryName(const std::string& name) {
    static std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".copy-%08x%08x", random(), random());
    return "." + name.substr(0, 200) + suffix;
}

// A new file for the copy in folder, readable by root alone. Unnamed where the file system can,
// so that a run killed while it writes leaves nothing behind; else under a temporary name.
bool OpenTemporary(int folder, const std::string& name, Temporary* temporary, std::string* why) {
    temporary->fd.reset(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (temporary->fd.valid()) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        *why = Failed("its copy cannot be made", errno);
        return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary->name = TemporaryName(name);
        temporary->fd.reset(
            openat(folder, temporary->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (temporary->fd.valid()) {
            temporary->named = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *why = Failed("its copy cannot be made", errno);
    return false;
}

// Gives the unnamed copy its temporary name in folder.
bool NameTemporary(int folder, const std::string& name, Temporary* temporary, std::string* why) {
    if (temporary->named) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(temporary->fd.get());
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary->name = TemporaryName(name);
        if (linkat(AT_FDCWD, self.c_str(), folder, temporary->name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary->named = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *why = Failed("its copy cannot be named", errno);
    return false;
}

// Copies the first size bytes of from to to. A file that ends before them changed while it was
// copied; what it holds past them is never read, so a file that keeps growing ends the copy too.
bool CopyBytes(int from, int to, off_t size, std::string* why) {
    std::vector<char> buffer(65536);
    off_t left = size;
    while (left > 0) {
        size_t want = left < static_cast<off_t>(buffer.size()) ? static_cast<size_t>(left) : buffer.size();
        ssize_t got = read(from, buffer.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = Failed("it cannot be read", errno);
            return false;
        }
        if (got == 0) {
            *why = "it changed while it was copied";
            return false;
        }
        if (!Platform::WriteAll(to, buffer.data(), static_cast<size_t>(got))) {
            *why = Failed("its copy cannot be written", errno);
            return false;
        }
        left -= got;
    }
    return true;
}

// Puts the named copy in place of name: a rename, or, over a folder, an exchange after which the
// folder is removed from the temporary name.
bool PutInPlace(int folder, const Temporary& temporary, const std::string& name, std::string* why) {
    if (renameat(folder, temporary.name.c_str(), folder, name.c_str()) == 0) return true;
    if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) {
        if (renameat2(folder, temporary.name.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
            FileTreeCopy::RemoveTreeAt(folder, temporary.name);
            return true;
        }
    }
    *why = Failed("its copy cannot take its name", errno);
    return false;
}

}  // namespace

mode_t FileModeFor(mode_t sourceMode) { return (sourceMode & 0111) != 0 ? 0755 : 0644; }

int OpenFolder(const FileSystemPath& path, bool create, std::string* why) {
    try {
        FileSystemPath holder = path.Parent();
        if (create && !FileSystemUtilsMac::CreateDirectoryPath(holder, kFolderMode, true)) {
            *why = Failed("the folders that hold it cannot be made", errno);
            return -1;
        }
        FileDescriptor held(open(holder.AsNative().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!held.valid()) {
            const int error = errno;
            *why = Failed("the folder that holds it cannot be opened", error);
            errno = error;
            return -1;
        }
        return OpenChildFolder(held.get(), path.NameAsUTF8String(), create, why);
    } catch (const std::exception&) {
        *why = "its path is too long";
        errno = ENAMETOOLONG;
        return -1;
    }
}

int OpenChildFolder(int parent, const std::string& name, bool create, std::string* why) {
    if (!FileTreeCopy::IsPlainName(name)) {
        *why = "it is no folder name";
        errno = EINVAL;
        return -1;
    }
    if (create && mkdirat(parent, name.c_str(), kFolderMode) == 0) {
        int made = FileTreeCopy::ForceNewFolderMode(parent, name.c_str(), kFolderMode);
        if (made < 0) *why = Failed("it cannot be made", errno);
        return made;
    }
    if (create && errno != EEXIST) {
        *why = Failed("it cannot be made", errno);
        return -1;
    }
    FileDescriptor folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        const int error = errno;
        *why = error == ENOTDIR || error == ELOOP ? "it is a symbolic link or no folder, and is never followed"
                                                  : Failed("it cannot be opened", error);
        errno = error;
        return -1;
    }
    // A folder of the session that root did not make is in another user's hands.
    struct stat info;
    if (fstat(folder.get(), &info) != 0 || info.st_uid != geteuid()) {
        *why = "it is not root's folder";
        errno = EPERM;
        return -1;
    }
    return folder.release();
}

bool HasRoomFor(int folder, unsigned long long bytes) {
    struct statvfs volume;
    if (fstatvfs(folder, &volume) != 0) return false;
    const unsigned long long blocks = volume.f_bavail;
    const unsigned long long blockSize = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    if (blockSize != 0 && blocks > std::numeric_limits<unsigned long long>::max() / blockSize) return true;
    return bytes < blocks * blockSize;
}

bool WriteCopy(int from, const struct stat& source, int folder, const std::string& name, bool keepExisting,
               std::string* why) {
    mode_t mode = FileModeFor(source.st_mode);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = source.st_mtim;
    struct stat existing;
    if (keepExisting && fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 0755;
        times[1] = existing.st_mtim;
    }
    Temporary temporary;
    if (!OpenTemporary(folder, name, &temporary, why)) return false;
    // Complete, mode and time included, before it has any name another run could meet.
    bool done = CopyBytes(from, temporary.fd.get(), source.st_size, why);
    if (done && (fchmod(temporary.fd.get(), mode) != 0 || futimens(temporary.fd.get(), times) != 0)) {
        *why = Failed("its copy's mode cannot be set", errno);
        done = false;
    }
    done = done && NameTemporary(folder, name, &temporary, why) && PutInPlace(folder, temporary, name, why);
    if (!done && temporary.named) unlinkat(folder, temporary.name.c_str(), 0);
    return done;
}

bool Remove(int folder, const std::string& name) {
    if (unlinkat(folder, name.c_str(), 0) == 0) return true;
    return errno == EISDIR && unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace SessionFolderWrites
