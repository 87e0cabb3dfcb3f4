// Folder lookup by domain and folder type, and the file-manager shell helpers (refresh, alias).
#pragma once

#include <string>

#include "FileSystemPath.h"
#include "Platform/FolderTable.h"

namespace MacUtils {

// The folder of a type in a domain as a POSIX path; with create, a missing folder is made
// (mode 0755, with its missing ancestors). False when it cannot be found or made, or is not a
// folder; path is then unchanged.
bool StdStringFindFolder(short domain, Platform::FolderType folderType, bool create, std::string& path);

// There is no shell to notify on this platform: true when the item exists.
bool RefreshInFinder(const FileSystemPath& item);

// Error codes of CreateAliasWithFinder.
enum : short {
    kAliasNoError = 0,
    kAliasIOError = -36,
    kAliasNotFoundError = -43,      // the target or the folder is missing
    kAliasDuplicateNameError = -48, // something of that name is already in the folder
    kAliasBadNameError = -37,       // empty name, or one holding "/", ".", ".."
};

// Makes, in folder, an alias (a symbolic link) named aliasName that points to target.
short CreateAliasWithFinder(const FileSystemPath& target, const FileSystemPath& folder, const std::string& aliasName);

}  // namespace MacUtils
