// Opening a path that another user may have a hand in (their home folder, a running program's
// bundle, a patch folder) without following a symbolic link at any of its components, so that
// a link planted anywhere along the way never sends root's open somewhere else.
#pragma once

#include <sys/types.h>

#include <string>

namespace Platform {

// Opens path, relative to dirFd when it is relative (AT_FDCWD for the working folder), with
// flags (O_CLOEXEC and O_NOFOLLOW are always added) and mode for a file it makes. No component
// may be a symbolic link: a link anywhere gives -1 with errno ELOOP, a component that is no
// folder ENOTDIR, a missing one ENOENT. ".." is resolved as the folders on the way have it.
// Answers the new descriptor, or -1 with errno set. What the descriptor names (its type, owner,
// mode) is the caller's to check: the path's parts may change after the open, the descriptor
// does not.
int OpenWithoutLinks(int dirFd, const std::string& path, int flags, mode_t mode = 0);

// The same, one component at a time (openat with O_NOFOLLOW on each folder): what
// OpenWithoutLinks does where the kernel has no openat2. Open for tests to check it alike.
int OpenWithoutLinksByComponents(int dirFd, const std::string& path, int flags, mode_t mode = 0);

}  // namespace Platform
