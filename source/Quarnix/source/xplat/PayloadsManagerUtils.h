// Payload-engine helpers that need no engine object: the copies of a patch's files into an
// installer session (proxy file, ".data" files, folder trees) and the test for a name that may
// stand as one path segment.
#pragma once

#include <memory>
#include <string>

#include "FileSystemPath.h"

namespace PayloadsManagerUtils {

// What the session copies of one launch pass learnt, so that a launch does not redo what the
// launches before it did while its result cannot have changed. The patch folder does not change
// while its patches are installed: each source tree is listed once. The installer sessions can
// (the installer host works in them): every launch copies every file again and makes or opens
// every folder it copies into; a folder that receives nothing is looked at again only when a
// name in the folder that holds it may have changed, which a watch on that folder reports.
class CopyCache {
public:
    CopyCache();
    ~CopyCache();
    CopyCache(const CopyCache&) = delete;
    CopyCache& operator=(const CopyCache&) = delete;

    struct State;  // what the copies keep; only they look inside
    State& state() { return *mState; }

private:
    std::unique_ptr<State> mState;
};

// Copies the proxy file into destination/<name of the proxy's folder>/, creating that folder
// (0755). An existing copy is replaced and takes the mode and time of a new copy. True when the
// folder was made and the file copied. No link is followed on either side: the proxy file and the
// folders that hold it are opened without following one, and destination and the folder made in
// it must be real folders of root's (see SessionFolderCopies.h).
bool BlindCopyProxyFile(FileSystemPath& source, FileSystemPath& destination);

// Removes the copy that BlindCopyProxyFile made; the folder stays. True when there was nothing
// to delete or the copy was deleted. Nothing is deleted through a link that stands at either
// folder.
bool BlindDeleteProxyFile(FileSystemPath& source, FileSystemPath& destination);

// Copies the contents of source into destination, recursively, creating destination and every
// subfolder (0755) as needed. Files are copied with a mode of root's choosing (0755 when the
// source has any execute bit, else 0644); existing targets are replaced and keep their own time
// and mode, less any group or other write and set-id bits. Only regular files and real folders
// are copied: a link, a FIFO, a socket or a device in the source, an entry on another file system
// or one that changed since source was listed is refused with a log line, and so is a file, a link
// or another user's folder where a subfolder belongs in the destination; the copy is then
// incomplete and the result false. A source that is missing, or no folder, copies nothing and
// counts as success; a source that is a link is refused.
bool BlindCopyFolder(FileSystemPath& source, FileSystemPath& destination);

// Mirrors every folder of source into destination (destination included) and copies only the
// files whose names are longer than suffix and end with it (case-sensitive), as BlindCopyFolder
// copies them. An entry whose name does not match is not looked at, whatever it is.
bool BlindCopyExtensions(FileSystemPath& source, FileSystemPath& destination, std::string& suffix);

// As above, through cache (none: everything looked at anew). The folders' log lines are written
// when source is listed, once per cache; the call's own first and last lines at every call.
bool BlindCopyExtensions(FileSystemPath& source, FileSystemPath& destination, std::string& suffix,
                         CopyCache* cache);

// The bytes that the copies of one launch write from the media folder (its ".data" files and the
// files of its "runtime" folder), as those copies would list them now.
unsigned long long MediaBytesToCopy(const FileSystemPath& media);

// The bytes that the copy of a proxy file writes: its size (0 when it is no regular file).
unsigned long long ProxyBytesToCopy(const FileSystemPath& proxy);

// a + b, or the largest count when that does not fit: a sum too large to count is more than any
// volume holds.
unsigned long long AddBytes(unsigned long long a, unsigned long long b);

// True when name (a session id, a payload code) can stand as exactly one path segment: not
// empty, not "." or "..", and without "/" or NUL. Values read from databases and proxy files
// are checked with it before they become part of a path.
bool IsPlainPathSegment(const std::string& name);

}  // namespace PayloadsManagerUtils
