// The copy and removal of whole file trees behind FileSystemUtils::CopyFile: links are copied as
// links and never followed, and nothing is written through a link found at a place it creates.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace FileTreeCopy {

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

// Applies mode, modification time, and owner and group when running as root, to the object
// itself. A link takes no mode.
bool ApplyAttributes(const std::string& path, const Attributes& attributes);

// Copies the object at source (a file, a link or a folder with everything in it) to a
// destination that does not exist yet. Mode and modification time of every copied object are
// kept. False when anything could not be copied (what was copied stays).
bool CopyTree(const std::string& source, const std::string& destination);

// The names in an open folder, "." and ".." left out, in byte order, appended to names; the
// descriptor stays open. False when reading the folder fails (names keeps what was read).
bool SortedNames(int folderFd, std::vector<std::string>& names);

// Copies source as CopyTree does over an existing destination: the copy is made beside it and
// takes its place only when complete, so a failed copy leaves the destination as it was.
bool ReplaceTree(const std::string& source, const std::string& destination);

// True when path is folder itself or lies inside it, links in the folders that hold either
// resolved (the last component of path is not followed).
bool LiesWithin(const std::string& path, const std::string& folder);

// Removes the object at path, a folder with everything in it; links are removed, not followed.
bool RemoveTree(const std::string& path);

}  // namespace FileTreeCopy
