// Reading a file on behalf of another user (a running program's bundle, the console user's
// preferences): only what that user could read themselves, never through a symbolic link, and
// never looking into a file system that another user mounted, whose server may never answer.
// Failures are -1 with errno, as in NoLinkPath.h.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Platform/MountTable.h"

namespace Platform {

// A user as the file modes see it.
struct UserIdentity {
    bool known = false;  // false: a user with no account here, who may read only what anyone may
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
};

// The real user and group of the running process whose /proc folder procFolderFd is open on,
// with its supplementary groups. False when they cannot be read (the process ended).
bool ProcessIdentity(int procFolderFd, UserIdentity* user);

// The user of the account name, with its groups; an unknown user when there is no such account.
UserIdentity AccountIdentity(const std::string& name);

// The user this process runs as (its effective ids).
UserIdentity OwnIdentity();

// The file systems of this process's mount table whose files may be looked at on another
// user's behalf: all but a FUSE file system (types "fuse", "fuseblk", "fuse.*") that a user other
// than root and this process's own mounted. Its server is that user's program, which may stop
// answering and leave every look into it waiting for good.
class ReadableMounts {
public:
    ReadableMounts();  // the mount table as it stands now
    // Whether the mount with this id (or, where the kernel gives no mount ids, the file system
    // of device major:minor) may be looked into. A mount the table does not hold (made since)
    // is looked up once more in a table read anew; one still missing may not.
    bool Allows(unsigned long long mountId, bool haveMountId, unsigned major, unsigned minor);

    // The rule by itself, for one entry of the table.
    static bool AllowsEntry(const MountEntry& entry, uid_t ownUid);

private:
    void Read();
    std::vector<MountEntry> mEntries;
    bool mReadAgain = false;
};

// Opens the regular file at path (absolute, no "." or ".." in it) for reading (O_RDONLY,
// O_NONBLOCK, O_CLOEXEC) on behalf of user, one component at a time:
// - no component may be a symbolic link (ELOOP); each but the last must be a folder (ENOTDIR)
//   and the last a regular file (EINVAL); a missing one gives ENOENT;
// - no component may lie on a file system mounts does not allow (EXDEV): it is seen without a
//   single request to that file system, so a server that never answers holds nothing up;
// - the folder checkedFrom (a folder of path: "/" for all of it) and everything below it must
//   belong to root or to user, and be searchable (folders) or readable (the file) by user under
//   the owner, group and other bits of its mode (EACCES). For user root both hold anything.
// Folders above checkedFrom are the machine's own and are not checked that way. Answers the
// descriptor of the very file that was checked, or -1 with errno set.
int OpenReadableBy(const std::string& path, const std::string& checkedFrom, const UserIdentity& user,
                   ReadableMounts& mounts);

}  // namespace Platform
