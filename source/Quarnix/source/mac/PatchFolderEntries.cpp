#include "PatchFolderEntries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileTreeCopy.h"
#include "Platform/NoLinkPath.h"

namespace PatchFolderEntries {

namespace {

using FileTreeCopy::FileDescriptor;

const char kLink[] = "it is a symbolic link, which is never followed or copied";
const char kNotPlain[] = "it is no regular file or folder";
const char kOtherFileSystem[] = "it lies on another file system than the folder that holds it";
const char kChanged[] = "it changed since its folder was listed";

bool Same(const Identity& opened, const Identity& listed) {
    return opened.device == listed.device && opened.inode == listed.inode && opened.size == listed.size;
}

// Why name inside parent could not be opened (the open failed with error): an entry a listing saw
// has changed since, and so has a folder that is a file by the time it is opened; any other is a
// link, no plain file or folder, or could not be opened.
std::string WhyNotOpened(int parent, const std::string& name, bool listed, int error) {
    if (listed) return kChanged;
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return kLink;
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return kNotPlain;
        if (S_ISREG(info.st_mode) && error == ENOTDIR) return kChanged;
    }
    return std::string("it cannot be opened: ") + std::strerror(error);
}

}  // namespace

Identity IdentityOf(const struct stat& info) {
    Identity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = S_ISREG(info.st_mode) ? info.st_size : 0;
    return identity;
}

TopFolder OpenTopFolder(const std::string& path, int* fd, std::string* why) {
    FileDescriptor probe(Platform::OpenWithoutLinks(AT_FDCWD, path, O_PATH));
    if (!probe.valid()) {
        if (errno != ELOOP) return TopFolder::kMissing;
        *why = kLink;
        return TopFolder::kRefused;
    }
    struct stat info, holder;
    if (fstat(probe.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return TopFolder::kMissing;
    FileDescriptor folder(openat(probe.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!folder.valid() || fstat(folder.get(), &info) != 0 ||
        fstatat(folder.get(), "..", &holder, AT_SYMLINK_NOFOLLOW) != 0)
        return TopFolder::kMissing;
    // A mount the user made over the folder (a file system in user space, say) could hold a
    // read for as long as it likes.
    if (info.st_dev != holder.st_dev) {
        *why = kOtherFileSystem;
        return TopFolder::kRefused;
    }
    *fd = folder.release();
    return TopFolder::kOpened;
}

int OpenFolder(int parent, const std::string& name, dev_t device, const Identity* listed, Identity* opened,
               std::string* why) {
    FileDescriptor folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!folder.valid()) {
        *why = WhyNotOpened(parent, name, listed != nullptr, errno);
        return -1;
    }
    struct stat info;
    if (fstat(folder.get(), &info) != 0) {
        *why = std::string("it cannot be read: ") + std::strerror(errno);
        return -1;
    }
    *opened = IdentityOf(info);
    if (listed != nullptr && !Same(*opened, *listed)) {
        *why = kChanged;
        return -1;
    }
    if (info.st_dev != device) {
        *why = kOtherFileSystem;
        return -1;
    }
    return folder.release();
}

bool ListFile(int parent, const std::string& name, dev_t device, Identity* identity, std::string* why) {
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        *why = std::string("it cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        *why = kLink;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = kNotPlain;
        return false;
    }
    if (info.st_dev != device) {
        *why = kOtherFileSystem;
        return false;
    }
    *identity = IdentityOf(info);
    return true;
}

int OpenFile(int parent, const std::string& name, dev_t device, const Identity* listed, struct stat* info,
             std::string* why) {
    // Without waiting: a FIFO opens at once (and is refused below), and a lease another user
    // holds on the file fails the open instead of holding it.
    FileDescriptor file(openat(parent, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        *why = WhyNotOpened(parent, name, listed != nullptr, errno);
        return -1;
    }
    if (fstat(file.get(), info) != 0) {
        *why = std::string("it cannot be read: ") + std::strerror(errno);
        return -1;
    }
    if (listed != nullptr && (!S_ISREG(info->st_mode) || !Same(IdentityOf(*info), *listed))) {
        *why = kChanged;
        return -1;
    }
    if (!S_ISREG(info->st_mode)) {
        *why = kNotPlain;
        return -1;
    }
    if (info->st_dev != device) {
        *why = kOtherFileSystem;
        return -1;
    }
    return file.release();
}

}  // namespace PatchFolderEntries
