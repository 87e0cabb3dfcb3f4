// The listing of a patch folder's tree that a session copy works from: every folder and every file
// the copy takes, each with what the listing saw of it, and every entry it must refuse, with why.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "FileSystemPath.h"
#include "PatchFolderEntries.h"

namespace SessionCopyListing {

// Folders below a source deeper than this are refused: the walk holds a few descriptors per level.
constexpr int kMaxDepth = 256;

// One step of a copy as the walk of its source found it: a folder entered (the steps of what it
// holds follow, then its end), a folder that holds nothing to copy, a file to copy, or an entry
// the copy takes that cannot be copied.
struct Step {
    enum Kind : unsigned char { kFolder, kEnd, kEmptyFolder, kFile, kRefused };
    Kind kind;
    std::string name;
    PatchFolderEntries::Identity identity;  // what the listing saw of a folder or a file
    std::string why;                         // why a refused entry is not copied
};

// What the walk of one source found. The source and each folder entered are the "entered
// folders", numbered in the order of the walk from 0 (the source).
struct Listing {
    bool listed = false;   // the source is a folder that could be listed
    std::string refused;   // why the source itself is not copied (a link, another file system)
    PatchFolderEntries::Identity identity;  // of the source folder
    unsigned long long bytes = 0;  // the sizes of the files to copy together
    std::vector<Step> steps;  // depth first, each folder's entries in byte order of their names
    // By entered folder, the names of the folders in it that hold nothing to copy.
    std::vector<std::unordered_set<std::string> > emptyFolders;
};

// Lists source, its folders with everything in them, without following a link anywhere and
// without leaving the source's file system. Without a suffix every entry is taken; with one, the
// folders and the entries whose names are longer than it and end with it. A source that is
// missing, or no folder, is not listed (nothing to copy). Of the entries taken, only regular files
// and real folders are copied: a link, a FIFO, a socket, a device, a folder deeper than kMaxDepth
// or one that cannot be listed is a refused step.
std::unique_ptr<Listing> ListSource(const FileSystemPath& source, const std::string* suffix);

}  // namespace SessionCopyListing
