// Folder trees for the tests of the copies into root's folders: trees deeper than a path can name,
// and what a tree holds, entry by entry (kind, mode, owner, contents), with the entries that would
// leave root's folders in another user's hands.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TreeEntry {
    enum Kind { kFile, kFolder, kLink, kOther } kind = kOther;
    unsigned mode = 0;  // permission bits, set-id and sticky bits included
    uid_t owner = 0;
    gid_t group = 0;
    std::string text;   // a file's contents, a link's target
};

// levels folders named name, one in the other, below base, made one at a time so that their path
// may be longer than the system takes in one call; an empty file named file in the deepest.
void MakeNested(const std::string& base, const std::string& name, int levels, const std::string& file);

// Every entry below root (not root itself), by its path relative to root; links are not followed.
// Empty when root cannot be read.
std::map<std::string, TreeEntry> ReadTree(const std::string& root);

// The entries of tree that a copy as user owner must never leave: a link, anything but a file or
// a folder, an entry of another owner, an entry that group or others may write, a set-id or
// sticky bit. Each as "path: why".
std::vector<std::string> UnsafeEntries(const std::map<std::string, TreeEntry>& tree, uid_t owner);

// The files of tree whose contents hold text.
std::vector<std::string> FilesHolding(const std::map<std::string, TreeEntry>& tree, const std::string& text);

}  // namespace testsupport
