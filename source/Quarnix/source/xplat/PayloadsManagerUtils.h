// Payload-engine helpers that need no engine object: the copies of a patch's files into an
// installer session (proxy file, ".data" files, folder trees) and the test for a name that may
// stand as one path segment.
#pragma once

#include <string>

#include "FileSystemPath.h"

namespace PayloadsManagerUtils {

// Copies the proxy file into destination/<name of the proxy's folder>/, creating that folder
// (0755). An existing copy is replaced and takes the source's attributes. True when the folder
// was made and the file copied.
bool BlindCopyProxyFile(FileSystemPath& source, FileSystemPath& destination);

// Removes the copy that BlindCopyProxyFile made; the folder stays. True when there was nothing
// to delete or the copy was deleted.
bool BlindDeleteProxyFile(FileSystemPath& source, FileSystemPath& destination);

// Copies the contents of source into destination, recursively, creating destination and every
// subfolder (0755) as needed. Existing targets are replaced and keep their own attributes; a
// file or link where a subfolder belongs is a failure, and nothing is copied through it. A
// source that cannot be listed copies nothing and counts as success.
bool BlindCopyFolder(FileSystemPath& source, FileSystemPath& destination);

// Mirrors every folder of source into destination (destination included) and copies only the
// files whose names are longer than suffix and end with it (case-sensitive), with the same
// treatment of existing targets as BlindCopyFolder. A source that cannot be listed copies
// nothing and counts as success.
bool BlindCopyExtensions(FileSystemPath& source, FileSystemPath& destination, std::string& suffix);

// True when name (a session id, a payload code) can stand as exactly one path segment: not
// empty, not "." or "..", and without "/" or NUL. Values read from databases and proxy files
// are checked with it before they become part of a path.
bool IsPlainPathSegment(const std::string& name);

}  // namespace PayloadsManagerUtils
