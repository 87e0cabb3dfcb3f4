// The folder walks behind the session copies of PayloadsManagerUtils: a source tree listed, then
// mirrored into a destination, folder by folder, relative to open folders.
#pragma once

#include <string>

#include "FileSystemPath.h"
#include "PayloadsManagerUtils.h"

namespace SessionFolderCopies {

// Makes folder and its missing ancestors with the session mode (0755, past the creation mask);
// true when it is there. A folder too deep to name is a failure, not an exception.
bool MakeSessionFolder(const FileSystemPath& folder);

// Copies the entries of source into destination as BlindCopyFolder (no suffix) and
// BlindCopyExtensions (suffix) say, with caller's name in the log lines, through cache when
// there is one.
bool CopyFolderEntries(const char* caller, const FileSystemPath& source, const FileSystemPath& destination,
                       const std::string* suffix, PayloadsManagerUtils::CopyCache* cache);

}  // namespace SessionFolderCopies
