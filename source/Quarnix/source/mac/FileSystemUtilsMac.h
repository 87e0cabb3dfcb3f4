// Further file and folder operations: regular-file test, folder creation with a mode, folder
// removal and temporary folders.
#pragma once

#include "FileSystemPath.h"

namespace FileSystemUtilsMac {

// False when the object cannot be examined (isRegularFile untouched); otherwise true and
// isRegularFile tells whether the object itself is a regular file.
bool IsRegularFile(const FileSystemPath& path, bool& isRegularFile);

// mkdir with the mode (the file-creation mask applies); forceMode then sets the mode exactly,
// removing the new folder again when that fails.
bool CreateDirectory(const FileSystemPath& path, unsigned short mode, bool forceMode);

// Creates the folder and its missing ancestors, each as CreateDirectory does. An existing path
// of any kind answers true and is left alone. May throw std::runtime_error for an over-long path.
bool CreateDirectoryPath(const FileSystemPath& path, unsigned short mode, bool forceMode);

// Removes one empty folder (rmdir). The flag has no effect.
bool DeleteDirectory(const FileSystemPath& path, bool unused);

// A new folder ".tempdir" plus eight random characters in the system's temporary folder,
// accessible by its owner only. The out path is set only on success; a folder whose path would
// be too long for a FileSystemPath is a failure (nothing is left behind), never an exception.
bool CreateTemporaryDirectory(FileSystemPath& directory);

// Nothing to unlock on this platform: always true.
bool UnlockPathObject(const FileSystemPath& path);

}  // namespace FileSystemUtilsMac
