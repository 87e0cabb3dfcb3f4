#include "FileTreeCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/WriteAll.h"

namespace FileTreeCopy {

namespace {

// Two descriptors stay open per folder level; deeper trees are refused rather than running out.
constexpr int kMaxDepth = 256;

// The folder that holds the last component of path, and that component. "/" itself has no
// container; "/" as a source is addressed as "." inside "/".
bool SplitPath(const std::string& path, std::string& container, std::string& name) {
    std::string::size_type end = path.find_last_not_of('/');
    if (path.empty() || path[0] != '/') return false;
    if (end == std::string::npos) {
        container = "/";
        name = ".";
        return true;
    }
    std::string::size_type slash = path.rfind('/', end);
    name = path.substr(slash + 1, end - slash);
    std::string::size_type keep = path.find_last_not_of('/', slash);
    container = keep == std::string::npos ? "/" : path.substr(0, keep + 1);
    return true;
}

int OpenContainer(const std::string& container) {
    return open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

namespace {

// Reads every entry of an open folder but "." and "..", from the descriptor's position (all of
// a freshly opened folder), handing each to add with its type as the listing gives it; the
// descriptor stays open. False when reading the folder fails. The kernel's listing is read
// directly: a directory stream would cost a duplicate descriptor, its checks and a buffer of its
// own for every folder of a tree walk.
template <typename Add>
bool ReadFolder(int folderFd, Add add) {
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
        ssize_t got = getdents64(folderFd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            add(entry->d_name, entry->d_type);
        }
    }
}

}  // namespace

bool SortedNames(int folderFd, std::vector<std::string>& names) {
    bool complete = ReadFolder(folderFd, [&names](const char* name, unsigned char) { names.push_back(name); });
    std::sort(names.begin(), names.end());
    return complete;
}

bool SortedEntries(int folderFd, std::vector<FolderEntry>& entries) {
    bool complete = ReadFolder(folderFd, [&entries, folderFd](const char* name, unsigned char type) {
        // Only file systems that leave the type out of their listing cost a look at the entry.
        entries.push_back(FolderEntry{name, type == DT_DIR});
        if (type == DT_UNKNOWN) {
            struct stat info;
            entries.back().isFolder =
                fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
    });
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return complete;
}

namespace {

bool CopyContents(int from, int to) {
    std::vector<char> buffer(65536);
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!Platform::WriteAll(to, buffer.data(), static_cast<size_t>(got))) return false;
    }
}

bool ReadLinkAt(int folderFd, const char* name, size_t sizeHint, std::string& target) {
    std::vector<char> buffer(std::max<size_t>(sizeHint + 1, 256));
    for (;;) {
        ssize_t got = readlinkat(folderFd, name, buffer.data(), buffer.size());
        if (got < 0) return false;
        if (static_cast<size_t>(got) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(got));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

struct CopyContext {
    bool haveTop = false;  // the top destination folder, so a copy into itself does not recurse
    dev_t topDevice = 0;
    ino_t topInode = 0;
    const Attributes* topAttributes = nullptr;  // what the top object takes in place of the source's
};

void ModificationTimes(const struct timespec& modified, struct timespec times[2]) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = modified;
}

// Gives the copy open at fd its final owner, mode and time, through that descriptor: those of
// wanted when given (the owner only as root), else the source's mode and time. Set-id bits stay
// only on a copy that ends up with both the owner and the group of the source its contents came
// from, so that nobody's set-id program ever becomes another owner's or another group's.
bool FinishCopy(int fd, const struct stat& source, const Attributes* wanted) {
    if (wanted != nullptr && geteuid() == 0 && fchown(fd, wanted->owner, wanted->group) != 0) return false;
    mode_t mode = wanted != nullptr ? wanted->mode : source.st_mode & 07777;
    struct stat made;
    if (fstat(fd, &made) != 0 || made.st_uid != source.st_uid || made.st_gid != source.st_gid)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    struct timespec times[2];
    ModificationTimes(wanted != nullptr ? wanted->modified : source.st_mtim, times);
    return fchmod(fd, mode) == 0 && futimens(fd, times) == 0;
}

// The same for a copied link, which takes no mode: its owner goes through a descriptor of the
// link itself, its time by its name in its folder, neither following it.
bool FinishLinkCopy(int folder, const char* name, const struct stat& source, const Attributes* wanted) {
    bool ok = true;
    if (wanted != nullptr && geteuid() == 0) {
        FileDescriptor link(openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        ok = link.valid() && fstat(link.get(), &info) == 0 && S_ISLNK(info.st_mode) &&
             fchownat(link.get(), "", wanted->owner, wanted->group, AT_EMPTY_PATH) == 0;
    }
    struct timespec times[2];
    ModificationTimes(wanted != nullptr ? wanted->modified : source.st_mtim, times);
    utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW);
    return ok;
}

bool CopyEntry(int sourceFolder, const char* sourceName, int destinationFolder, const char* destinationName,
               int depth, CopyContext& context);

bool CopyFolder(int sourceFolder, const char* sourceName, const struct stat& info, int destinationFolder,
                const char* destinationName, int depth, CopyContext& context) {
    if (depth > kMaxDepth) return false;
    FileDescriptor from(openat(sourceFolder, sourceName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid()) return false;
    std::vector<std::string> names;
    if (!SortedNames(from.get(), names)) return false;
    // Made private first so nobody slips anything in before the contents are complete.
    if (mkdirat(destinationFolder, destinationName, 0700) != 0) return false;
    FileDescriptor to(openat(destinationFolder, destinationName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to.valid()) return false;
    if (!context.haveTop) {
        struct stat made;
        if (fstat(to.get(), &made) != 0) return false;
        context.haveTop = true;
        context.topDevice = made.st_dev;
        context.topInode = made.st_ino;
    }
    const Attributes* wanted = depth == 0 ? context.topAttributes : nullptr;
    for (const std::string& name : names) {
        if (!CopyEntry(from.get(), name.c_str(), to.get(), name.c_str(), depth + 1, context)) return false;
    }
    return FinishCopy(to.get(), info, wanted);
}

bool CopyRegularFile(int sourceFolder, const char* sourceName, const struct stat& info, int destinationFolder,
                     const char* destinationName, const Attributes* wanted) {
    FileDescriptor from(openat(sourceFolder, sourceName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid()) return false;
    struct stat opened;
    if (fstat(from.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    FileDescriptor to(
        openat(destinationFolder, destinationName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid()) return false;
    if (!CopyContents(from.get(), to.get())) return false;
    return FinishCopy(to.get(), info, wanted);
}

bool CopyLink(int sourceFolder, const char* sourceName, const struct stat& info, int destinationFolder,
              const char* destinationName, const Attributes* wanted) {
    std::string target;
    if (!ReadLinkAt(sourceFolder, sourceName, static_cast<size_t>(info.st_size), target)) return false;
    if (symlinkat(target.c_str(), destinationFolder, destinationName) != 0) return false;
    return FinishLinkCopy(destinationFolder, destinationName, info, wanted);
}

bool CopyEntry(int sourceFolder, const char* sourceName, int destinationFolder, const char* destinationName,
               int depth, CopyContext& context) {
    struct stat info;
    if (fstatat(sourceFolder, sourceName, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const Attributes* wanted = depth == 0 ? context.topAttributes : nullptr;
    if (S_ISLNK(info.st_mode))
        return CopyLink(sourceFolder, sourceName, info, destinationFolder, destinationName, wanted);
    if (S_ISREG(info.st_mode))
        return CopyRegularFile(sourceFolder, sourceName, info, destinationFolder, destinationName, wanted);
    if (S_ISDIR(info.st_mode)) {
        if (context.haveTop && info.st_dev == context.topDevice && info.st_ino == context.topInode) return true;
        return CopyFolder(sourceFolder, sourceName, info, destinationFolder, destinationName, depth, context);
    }
    return false;  // devices, pipes and sockets are not copied
}

bool RemoveEntry(int folder, const char* name, int depth) {
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(info.st_mode)) {
        if (depth > kMaxDepth) return false;
        FileDescriptor inner(openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner.valid()) return false;
        std::vector<std::string> names;
        SortedNames(inner.get(), names);
        for (const std::string& child : names) RemoveEntry(inner.get(), child.c_str(), depth + 1);
        return unlinkat(folder, name, AT_REMOVEDIR) == 0;
    }
    return unlinkat(folder, name, 0) == 0;
}

}  // namespace

bool CaptureAttributes(const std::string& path, Attributes& attributes) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return false;
    attributes.mode = info.st_mode & 07777;
    attributes.owner = info.st_uid;
    attributes.group = info.st_gid;
    attributes.modified = info.st_mtim;
    attributes.isLink = S_ISLNK(info.st_mode);
    return true;
}

Attributes KeepOwnership(const Attributes& source, const Attributes& destination) {
    Attributes kept = source;
    kept.owner = destination.owner;
    kept.group = destination.group;
    const mode_t othersWrite = S_IWGRP | S_IWOTH;
    kept.mode &= ~(othersWrite & ~destination.mode);
    return kept;
}

int ForceNewFolderMode(int parent, const char* name, mode_t mode) {
    // Opened without following a link: whatever was swapped in at the name since the folder was
    // made is refused here and left as it is.
    int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return -1;
    if (fchmod(folder, mode) == 0) return folder;
    int error = errno;
    struct stat opened, named;
    if (fstat(folder, &opened) == 0 && fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        unlinkat(parent, name, AT_REMOVEDIR);
    close(folder);
    errno = error;
    return -1;
}

bool CopyTree(const std::string& source, const std::string& destination, const Attributes* topAttributes) {
    std::string sourceContainer, sourceName, destinationContainer, destinationName;
    if (!SplitPath(source, sourceContainer, sourceName) || !SplitPath(destination, destinationContainer, destinationName))
        return false;
    if (destinationName == "." || destinationName == "..") return false;
    FileDescriptor from(OpenContainer(sourceContainer));
    FileDescriptor to(OpenContainer(destinationContainer));
    if (!from.valid() || !to.valid()) return false;
    CopyContext context;
    context.topAttributes = topAttributes;
    return CopyEntry(from.get(), sourceName.c_str(), to.get(), destinationName.c_str(), 0, context);
}

bool ReplaceTree(const std::string& source, const std::string& destination, const Attributes* topAttributes) {
    std::string container, name;
    if (!SplitPath(destination, container, name) || name == "." || name == "..") return false;
    // A hidden name of its own beside the destination, so the final step is a rename.
    std::random_device random;
    std::string temporary;
    struct stat info;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 16) return false;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".copy-%08x%08x", random(), random());
        temporary = (container == "/" ? "" : container) + "/." + name.substr(0, 200) + suffix;
        if (lstat(temporary.c_str(), &info) != 0 && errno == ENOENT) break;
    }
    // The copy is complete, attributes and all, before it takes the destination's name.
    if (!CopyTree(source, temporary, topAttributes)) {
        RemoveTree(temporary);
        return false;
    }
    // Swapped in one step where the file system can; otherwise the old one goes first.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
        RemoveTree(temporary);
        return true;
    }
    RemoveTree(destination);
    if (rename(temporary.c_str(), destination.c_str()) == 0) return true;
    RemoveTree(temporary);
    return false;
}

bool LiesWithin(const std::string& path, const std::string& folder) {
    std::string container, name;
    if (!SplitPath(path, container, name)) return false;
    char* resolvedContainer = realpath(container.c_str(), nullptr);
    char* resolvedFolder = realpath(folder.c_str(), nullptr);
    bool within = false;
    if (resolvedContainer != nullptr && resolvedFolder != nullptr) {
        std::string resolved = resolvedContainer;
        if (name != ".") resolved += (resolved == "/" ? "" : "/") + name;
        const std::string outer = resolvedFolder;
        within = resolved == outer || outer == "/" ||
                 (resolved.compare(0, outer.size(), outer) == 0 && resolved[outer.size()] == '/');
    }
    free(resolvedContainer);
    free(resolvedFolder);
    return within;
}

bool RemoveTree(const std::string& path) {
    std::string container, name;
    if (!SplitPath(path, container, name) || name == "." || name == "..") return false;
    FileDescriptor folder(OpenContainer(container));
    if (!folder.valid()) return false;
    return RemoveEntry(folder.get(), name.c_str(), 0);
}

bool RemoveTreeAt(int folderFd, const std::string& name) {
    return IsPlainName(name) && RemoveEntry(folderFd, name.c_str(), 0);
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace FileTreeCopy
