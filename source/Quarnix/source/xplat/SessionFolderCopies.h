// The copies of a patch folder's files into an installer session: a source tree listed, then
// mirrored into a destination folder by folder, relative to open folders on both sides, and single
// files copied into an open session folder. What cannot be copied is logged with its reason.
#pragma once

#include <string>

#include "FileSystemPath.h"
#include "PayloadsManagerUtils.h"

namespace SessionFolderCopies {

// Copies the entries of source into destination as BlindCopyFolder (no suffix) and
// BlindCopyExtensions (suffix) say, with caller's name in the log lines, through cache when
// there is one. False, with a log line for each, when anything the copy takes could not be
// copied: the copy is then incomplete.
bool CopyFolderEntries(const char* caller, const FileSystemPath& source, const FileSystemPath& destination,
                       const std::string* suffix, PayloadsManagerUtils::CopyCache* cache);

// Copies the regular file source under its own name into the open session folder folder (at
// folderPath), replacing what is there, with the mode and time of a new copy. False, with a log
// line, when it could not.
bool CopyFileInto(const FileSystemPath& source, int folder, const FileSystemPath& folderPath);

// The bytes that a copy of source (with suffix, as CopyFolderEntries) writes: the sizes of the
// files it takes, together (0 when there is nothing to copy).
unsigned long long BytesToCopy(const FileSystemPath& source, const std::string* suffix);

// The log line of a session folder that a copy cannot use (what: "copied into", "deleted in").
void LogUnusableFolder(const char* what, const FileSystemPath& folder, const std::string& why);

}  // namespace SessionFolderCopies
