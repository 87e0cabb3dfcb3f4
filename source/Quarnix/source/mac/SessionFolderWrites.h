// Root's side of the copies into an installer session: the session's folders are opened without
// following a link and taken only when they are real folders of root's, and each copied file is
// written under a temporary name with a mode of root's choosing, then renamed into place.
// Failures are a false result (or -1 for a descriptor) with the reason in *why.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "FileSystemPath.h"

namespace SessionFolderWrites {

// The mode of every folder the copies make.
const mode_t kFolderMode = 0755;

// The mode of a copied file: 0755 when the source has any execute bit, else 0644. Never group or
// other write, never a set-id or sticky bit, whatever the source's mode.
mode_t FileModeFor(mode_t sourceMode);

// Opens the folder at path for copies into it. With create, a missing folder is made
// (kFolderMode, past the creation mask) with its missing ancestors; without, a missing one gives
// -1 with errno ENOENT. The folders that hold it are root's system folders and are taken as they
// are. The folder itself must be a real folder of this process's user: a link there (never
// followed), another kind of file or another user's folder gives -1.
int OpenFolder(const FileSystemPath& path, bool create, std::string* why);

// The same for the folder name inside the open session folder parent. Without create only an
// existing folder is opened (a missing one gives -1 with errno ENOENT).
int OpenChildFolder(int parent, const std::string& name, bool create, std::string* why);

// Whether the volume of the open folder has room for bytes more, within what any user may fill:
// copies never take the blocks the file system keeps for root.
bool HasRoomFor(int folder, unsigned long long bytes);

// Writes a copy of the regular file open at from (status source; its first source.st_size bytes,
// never more) as name in the open folder: written under a temporary name, given its mode and
// modification time, then renamed over whatever stood at name (a file; a link, which is replaced,
// never followed; a folder, with everything in it). The copy is this process's user's, with
// FileModeFor the source's mode and the source's time; with keepExisting, a regular file it
// replaces gives its own time and mode instead (without group or other write or set-id bits).
// What stood at name stays as it was unless every step succeeded.
bool WriteCopy(int from, const struct stat& source, int folder, const std::string& name, bool keepExisting,
               std::string* why);

// Removes the file, or empty folder, name from the open folder (a link there is removed, never
// followed).
bool Remove(int folder, const std::string& name);

}  // namespace SessionFolderWrites
