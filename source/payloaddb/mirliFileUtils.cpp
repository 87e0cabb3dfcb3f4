#include "mirliFileUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "MacUtilsFolder.h"
#include "Platform/WriteAll.h"
#include "mirlResult.h"

namespace {

bool StatPath(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
}

// Owner and mode of the file or folder open on fd (what it was opened at, never a link's target):
// root and the administrators' group, and the mode of its kind. changeMode sets the mode, as fd
// allows. In the shared folder a file with another name may be anybody's: a hard link made there
// to a file of root's would have that file's owner and mode changed. Elsewhere only root can have
// made the other name, and the rights are set as for any file.
void SetAccessOf(int fd, bool shared, gid_t adminGroup, const std::function<void(int, mode_t)>& changeMode) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) ||
        (shared && S_ISREG(info.st_mode) && info.st_nlink > 1))
        return;
    if (::geteuid() == 0 && (info.st_uid != 0 || info.st_gid != adminGroup))
        (void)::fchownat(fd, "", 0, adminGroup, AT_EMPTY_PATH);
    mode_t mode;
    if (S_ISDIR(info.st_mode))
        mode = shared ? 01777 : 0755;
    else
        mode = shared ? 0666 : 0644;
    changeMode(fd, mode);
}

// Owner and mode of path itself, never of what a link there points to: the folder of the shared
// cache is world-writable, so anybody may plant a link at a name we are about to change.
void SetAccess(const std::string& path, bool shared, gid_t adminGroup) {
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // A descriptor opened for its path only cannot take fchmod; its /proc name reaches the very
    // same file without a second lookup of path. Closing such a descriptor never drops the
    // process's locks on the database file.
    SetAccessOf(fd, shared, adminGroup, [](int pathFd, mode_t mode) {
        char procName[64];
        std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", pathFd);
        (void)::chmod(procName, mode);
    });
    ::close(fd);
}

}  // namespace

bool mirliDbPath(std::string& path) {
    // The machine's Application Support folder belongs to the system: it is looked up, never
    // made, so a machine without it has no payload databases at all.
    std::string folder;
    if (!MacUtils::StdStringFindFolder(Platform::kLocalFolderDomain, Platform::kApplicationSupportFolder,
                                       false, folder))
        return false;
    path = folder + "/Orvex";
    return true;
}

bool mirliPathAppend(const std::string& first, const std::string& second, std::string& result) {
    if (first.size() + second.size() > kMirliMaxPathLength) return false;
    result = first;
    if (second.empty()) return true;
    std::size_t start = 0;
    while (start < second.size() && second[start] == '/') ++start;
    if (result.empty() || result.back() != '/') result += '/';
    result.append(second, start, std::string::npos);
    return true;
}

bool mirliPathExists(const std::string& path) {
    struct stat info;
    return StatPath(path, info);
}

bool mirliFileExists(const std::string& path) {
    struct stat info;
    return StatPath(path, info) && S_ISREG(info.st_mode);
}

bool mirliDirectoryExists(const std::string& path) {
    struct stat info;
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool mirliIsLink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

time_t mirliGetFileModTime(const std::string& path) {
    struct stat info;
    if (!StatPath(path, info)) return 0;
    return info.st_mtime;
}

bool mirliPathParent(const std::string& path, std::string& parent) {
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const char* name = ::dirname(buffer.data());
    if (name != nullptr) parent = name;
    return true;
}

int mirliCreateDirectory(const std::string& path) {
    if (::geteuid() != 0) return mirlErrPermission;
    if (::mkdir(path.c_str(), 0775) != 0) {
        switch (errno) {
        case EEXIST:
            return mirliDirectoryExists(path) ? mirlOK : mirlErrIO;
        case ENAMETOOLONG:
            return mirlErrBadArgument;
        case EACCES:
            return mirlErrPermission;
        default:
            return mirlErrIO;
        }
    }
    // The process umask is shared with every other thread, so the mode is set afterwards
    // instead of changing the umask around mkdir.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fchmod(fd, 0775);
        ::close(fd);
    }
    return mirlOK;
}

int mirliCreatePath(const std::string& path) {
    struct stat info;
    if (StatPath(path, info)) return S_ISDIR(info.st_mode) ? mirlOK : mirlErrIO;
    std::string parent;
    mirliPathParent(path, parent);
    if (parent != path) {
        int result = mirliCreatePath(parent);
        if (result != mirlOK) return result;
    }
    return mirliCreateDirectory(path);
}

gid_t mirliAdminGroup() {
    for (const char* name : {"admin", "sudo", "wheel"}) {
        struct group entry;
        struct group* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            return found->gr_gid;
    }
    return 0;
}

int mirliSetDbAccess(const std::string& directory, const std::string& fileName, bool shared) {
    const gid_t adminGroup = mirliAdminGroup();
    SetAccess(directory, shared, adminGroup);
    std::string file;
    if (mirliPathAppend(directory, fileName, file)) SetAccess(file, shared, adminGroup);
    return mirlOK;
}

void mirliSetSharedAccessOf(int fd) {
    SetAccessOf(fd, true, mirliAdminGroup(), [](int openFd, mode_t mode) { (void)::fchmod(openFd, mode); });
}

bool mirliCopyDatabaseFile(const std::string& source, const std::string& destination) {
    struct stat info;
    if (!StatPath(source, info)) return false;
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                     info.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(16384);
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (!Platform::WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    return ok;
}

bool mirliLoadFileContents(const std::string& path, std::vector<unsigned char>& contents) {
    struct stat info;
    if (!StatPath(path, info)) return false;
    if (info.st_size <= 0) {
        contents.clear();
        return true;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    contents.assign(static_cast<size_t>(info.st_size), 0);
    ssize_t got = ::read(fd, contents.data(), contents.size());
    ::close(fd);
    return got == info.st_size;
}

bool mirliFileHolds(int fd, const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> part(64 * 1024);
    std::size_t at = 0;
    for (;;) {
        const ssize_t now = ::pread(fd, part.data(), part.size(), static_cast<off_t>(at));
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) return false;
        if (now == 0) return at == bytes.size();
        const std::size_t got = static_cast<std::size_t>(now);
        if (got > bytes.size() - at || std::memcmp(part.data(), bytes.data() + at, got) != 0) return false;
        at += got;
    }
}
