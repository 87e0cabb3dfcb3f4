/*
 * Opens a regular file for reading on behalf of a user, provided that user may read it and nothing
 * checked on the way belongs to a third user. The path is walked from "/" with O_PATH descriptors;
 * each component's mount is judged before its file system is asked for attributes, and the file
 * finally opened is the one that was checked. The user's ids come from a process, an account or
 * the caller itself. The mounts object carries its table, and the fact that it was read again,
 * from one call to the next.
 */
#include "Platform/ReadableByUser.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "Platform/BoundedFile.h"
#include "Platform/OwnedFd.h"
#include "Platform/TextHelpers.h"

namespace Platform {
namespace {

// errno is set before the caller's OwnedFd locals close, and they preserve it, so the error
// survives the return.
int Fail(int error) {
    errno = error;
    return -1;
}

// The numbers after "Name:" in /proc/PID/status text.
std::vector<unsigned long> StatusNumbers(const std::string& status, const std::string& name) {
    std::vector<unsigned long> numbers;
    // The newline in front ties the name to the start of a line; the one added to the text lets
    // the first line match as well.
    const std::string head = "\n" + name + ":";
    const std::string text = "\n" + status;
    const std::string::size_type at = text.find(head);
    if (at == std::string::npos) return numbers;
    const std::string::size_type end = text.find('\n', at + head.size());
    std::istringstream fields(text.substr(at + head.size(), end - at - head.size()));
    unsigned long number = 0;
    while (fields >> number) numbers.push_back(number);
    return numbers;
}

// Whether user may do what (4 read, 1 search) to a file of this owner, group and mode, as the
// kernel's owner, group and other classes decide it.
bool Permits(const struct stat& info, const UserIdentity& user, unsigned what) {
    // Root is not held to the permission bits. A user who is not known falls through to the bits
    // for others.
    if (user.known && user.uid == 0) return true;
    unsigned bits = info.st_mode & 07;
    // The classes exclude each other, as in the kernel: the owner of a file with mode 0044 may not
    // read it, though others may. For mode 0640 a group member gets (0640 >> 3) & 07 = 4, enough
    // to read but not to search.
    if (user.known && info.st_uid == user.uid) {
        bits = (info.st_mode >> 6) & 07;
    } else if (user.known && (info.st_gid == user.gid || std::find(user.groups.begin(), user.groups.end(),
                                                                   info.st_gid) != user.groups.end())) {
        bits = (info.st_mode >> 3) & 07;
    }
    return (bits & what) == what;
}

bool BelongsToRootOrUser(const struct stat& info, const UserIdentity& user) {
    if (user.known && user.uid == 0) return true;
    // Anyone else who owned the component could change it or its permissions at will, so readable
    // bits alone do not suffice.
    return info.st_uid == 0 || (user.known && info.st_uid == user.uid);
}

// The mount of the file open at fd, seen without asking its file system (AT_STATX_DONT_SYNC:
// a FUSE file system answers from what the kernel holds), then its real attributes once the
// mount may be looked into. errno EXDEV for a mount that may not.
bool CheckedAttributes(int fd, ReadableMounts& mounts, struct stat* info) {
    struct statx seen;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MNT_ID, &seen) !=
        0)
        return false;
    // A kernel that does not report mount ids leaves the bit out of stx_mask; the device numbers
    // then identify the mount.
    if (!mounts.Allows(seen.stx_mnt_id, (seen.stx_mask & STATX_MNT_ID) != 0, seen.stx_dev_major,
                       seen.stx_dev_minor)) {
        errno = EXDEV;
        return false;
    }
    return fstat(fd, info) == 0;
}

}  // namespace

bool ProcessIdentity(int procFolderFd, UserIdentity* user) {
    OwnedFd status(openat(procFolderFd, "status", O_RDONLY | O_CLOEXEC));
    if (status.get() < 0) return false;
    std::string text;
    if (ReadBoundedOpenFile(status.get(), 1 << 16, text) != BoundedReadResult::kRead) return false;
    const std::vector<unsigned long> uids = StatusNumbers(text, "Uid");
    const std::vector<unsigned long> gids = StatusNumbers(text, "Gid");
    if (uids.empty() || gids.empty()) return false;
    user->known = true;
    // The Uid and Gid lines list the real id first, then the effective, saved and file-system ids,
    // so this is the real one. user is written once both lines have been read, and stays untouched
    // on failure.
    user->uid = static_cast<uid_t>(uids[0]);
    user->gid = static_cast<gid_t>(gids[0]);
    user->groups.clear();
    for (unsigned long group : StatusNumbers(text, "Groups")) user->groups.push_back(static_cast<gid_t>(group));
    return true;
}

UserIdentity AccountIdentity(const std::string& name) {
    UserIdentity user;
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return user;
    user.known = true;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With too small an array the call returns -1 and stores the number needed in count: for 100
    // groups, 64 becomes 100 and the second call fits. If that fails too, the list stays empty and
    // gid alone remains.
    if (getgrouplist(name.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(name.c_str(), found->pw_gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(static_cast<std::size_t>(count));
    user.groups = groups;
    return user;
}

UserIdentity OwnIdentity() {
    UserIdentity user;
    user.known = true;
    user.uid = geteuid();
    user.gid = getegid();
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        user.groups.resize(static_cast<std::size_t>(count));
        // The number of groups may differ from the first call's; the list is cut to what was
        // filled in, and a failure (-1) empties it.
        user.groups.resize(static_cast<std::size_t>(std::max(0, getgroups(count, user.groups.data()))));
    }
    return user;
}

ReadableMounts::ReadableMounts() { Read(); }

void ReadableMounts::Read() {
    mEntries.clear();
    ReadMountTable(mEntries);
}

bool ReadableMounts::AllowsEntry(const MountEntry& entry, uid_t ownUid) {
    const bool fuse = entry.type == "fuse" || entry.type == "fuseblk" || entry.type.compare(0, 5, "fuse.") == 0;
    if (!fuse) return true;
    // Commas at both ends make the search match whole options: ",user_id=100," is not found in
    // ",user_id=1000,". user_id names the user who mounted the file system, and root's or the
    // caller's own mounts are accepted.
    const std::string options = "," + entry.superOptions + ",";
    return options.find(",user_id=0,") != std::string::npos ||
           options.find(",user_id=" + std::to_string(ownUid) + ",") != std::string::npos;
}

bool ReadableMounts::Allows(unsigned long long mountId, bool haveMountId, unsigned major, unsigned minor) {
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    for (int pass = 0; pass < 2; ++pass) {
        bool found = false;
        bool allowed = true;
        for (const MountEntry& entry : mEntries) {
            // Several mounts can share one device number, so without an id each match must be
            // allowed; a single refused one refuses them all.
            if (haveMountId ? entry.id != mountId : entry.device != device) continue;
            found = true;
            allowed = allowed && AllowsEntry(entry, geteuid());
        }
        if (found) return allowed;
        // An unknown mount may be newer than the table, so the table is read again, once in the
        // life of this object; after that an unknown mount is refused at once.
        if (mReadAgain) return false;
        mReadAgain = true;
        Read();
    }
    return false;
}

int OpenReadableBy(const std::string& path, const std::string& checkedFrom, const UserIdentity& user,
                   ReadableMounts& mounts) {
    if (path.empty() || path[0] != '/' || checkedFrom.empty() || checkedFrom[0] != '/') return Fail(EINVAL);
    const std::vector<std::string> parts = PathComponents(path);
    const std::vector<std::string> checkedParts = PathComponents(checkedFrom);
    // Whole components are compared, so "/data/app" does not count as a folder above
    // "/data/apps/x", as a comparison of characters would have it.
    if (parts.empty() || checkedParts.size() > parts.size() ||
        !std::equal(checkedParts.begin(), checkedParts.end(), parts.begin()))
        return Fail(EINVAL);
    // ".." would leave the folders already checked, and the prefix test above would no longer say
    // where the path leads.
    for (const std::string& part : parts)
        if (part == "." || part == "..") return Fail(EINVAL);

    // Component i (-1 for "/") is checked from the folder checkedFrom names downwards.
    const long firstChecked = static_cast<long>(checkedParts.size()) - 1;
    OwnedFd folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return -1;
    struct stat info;
    if (!CheckedAttributes(folder.get(), mounts, &info)) return -1;
    if (firstChecked < 0 && (!BelongsToRootOrUser(info, user) || !Permits(info, user, 1))) return Fail(EACCES);

    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // An O_PATH open runs no code of the file system the component lies on; the lookup is the
        // folder's, which was checked.
        OwnedFd next(openat(folder.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return -1;
        if (!CheckedAttributes(next.get(), mounts, &info)) return -1;
        if (S_ISLNK(info.st_mode)) return Fail(ELOOP);
        if (!last && !S_ISDIR(info.st_mode)) return Fail(ENOTDIR);
        if (last && !S_ISREG(info.st_mode)) return Fail(EINVAL);
        // With checkedFrom "/a/b", firstChecked is 1: for "/a/b/c" the owner and bits of b and c
        // are checked, while a had to pass the mount, link and folder tests alone. Folders need
        // search (1), the file read (4).
        if (static_cast<long>(i) >= firstChecked &&
            (!BelongsToRootOrUser(info, user) || !Permits(info, user, last ? 4 : 1)))
            return Fail(EACCES);
        if (!last) {
            // The next name is looked up from this descriptor, so renaming a folder already passed
            // cannot redirect the walk.
            folder.reset(next.release());
            continue;
        }
        // The file checked is the file read: reopened from its own descriptor, with no lookup
        // that a mount or a rename made meanwhile could turn elsewhere.
        const std::string self = "/proc/self/fd/" + std::to_string(next.get());
        // An O_PATH descriptor cannot be read from, hence the second open. It is made with the
        // calling process's own rights, which is why the user's were checked before.
        OwnedFd file(open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() < 0) return -1;
        struct stat opened;
        if (fstat(file.get(), &opened) != 0) return -1;
        // Device and inode together identify a file, so a mismatch means another one was opened.
        if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino || !S_ISREG(opened.st_mode))
            return Fail(EINVAL);
        return file.release();
    }
    return Fail(EINVAL);
}

}  // namespace Platform
