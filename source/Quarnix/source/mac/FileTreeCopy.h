// The copy and removal of whole file trees behind FileSystemUtils::CopyFile: links are copied as
// links and never followed, and nothing is written through a link found at a place it creates.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "Platform/OwnedFd.h"

namespace FileTreeCopy {

// An open descriptor, closed when it goes (-1 for none).
using FileDescriptor = Platform::OwnedFd;

// What CopyFile carries from one object to another.
struct Attributes {
    mode_t mode = 0;  // permission bits
    uid_t owner = 0;
    gid_t group = 0;
    struct timespec modified {};
    bool isLink = false;
};

// The attributes of the object itself (a link is not followed).
bool CaptureAttributes(const std::string& path, Attributes& attributes);

// What a copy made as root from source takes over an existing destination: the source's mode
// and time, but the destination's owner and group, and no group or other write permission the
// destination did not have.
Attributes KeepOwnership(const Attributes& source, const Attributes& destination);

// Sets the mode of the folder just made at name inside parent (a folder descriptor, or AT_FDCWD
// with a path as name) exactly, past the creation mask, through a descriptor of the folder
// opened without following a link: anything swapped in at the name since is refused and left
// untouched. Answers that descriptor (the caller closes it), or -1 with errno set; when only the
// mode could not be set, the new folder is removed again if it is still at the name.
int ForceNewFolderMode(int parent, const char* name, mode_t mode);

// Copies the object at source (a file, a link or a folder with everything in it) to a
// destination that does not exist yet. Every copied object keeps its mode and modification
// time, except the top one when topAttributes is given: it takes those (and, as root, their
// owner and group) instead. Modes, owners and times are set through descriptors of the copies,
// never by a path. Set-id bits stay only on a copy that ends up with both the owner and the group
// of the source its contents came from. False when anything could not be copied (what was
// copied stays).
bool CopyTree(const std::string& source, const std::string& destination, const Attributes* topAttributes = nullptr);

// The names in an open folder, "." and ".." left out, in byte order, appended to names; the
// folder is read from the descriptor's position (all of a freshly opened one) and the descriptor
// stays open. False when reading the folder fails (names keeps what was read).
bool SortedNames(int folderFd, std::vector<std::string>& names);

// One entry of a folder listing: its name and whether it is itself a folder (a link is not).
struct FolderEntry {
    std::string name;
    bool isFolder = false;
};

// As SortedNames, with each entry's type: from the listing where the file system gives it, else
// read from the entry itself; an entry whose type cannot be read counts as no folder.
bool SortedEntries(int folderFd, std::vector<FolderEntry>& entries);

// Copies source as CopyTree does over an existing destination: the copy is made beside it and
// takes its place only when complete, its attributes included, so a failed copy leaves the
// destination as it was.
bool ReplaceTree(const std::string& source, const std::string& destination, const Attributes* topAttributes = nullptr);

// True when path is folder itself or lies inside it, links in the folders that hold either
// resolved (the last component of path is not followed).
bool LiesWithin(const std::string& path, const std::string& folder);

// Removes the object at path, a folder with everything in it; links are removed, not followed.
bool RemoveTree(const std::string& path);

// The same for the object name inside the open folder folderFd.
bool RemoveTreeAt(int folderFd, const std::string& name);

// True when name can stand as exactly one entry of a folder: not empty, not "." or "..", and
// without "/" or NUL.
bool IsPlainName(const std::string& name);

}  // namespace FileTreeCopy
