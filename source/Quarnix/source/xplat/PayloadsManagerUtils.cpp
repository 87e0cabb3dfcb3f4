#include "PayloadsManagerUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "FileSystemUtils.h"
#include "FileSystemUtilsMac.h"
#include "FileTreeCopy.h"
#include "Platform/TextHelpers.h"
#include "QLMLogger.h"

namespace {

// Every folder the session copies create gets this mode, forced past the creation mask.
const unsigned short kSessionFolderMode = 0755;

// A folder too deep to name is a failed creation like any other: the copies are best effort.
bool MakeFolder(const FileSystemPath& folder) {
    try {
        return FileSystemUtilsMac::CreateDirectoryPath(folder, kSessionFolderMode, true);
    } catch (const std::exception&) {
        return false;
    }
}

// The folder of the session that receives a proxy file: destination/<name of the proxy's folder>.
FileSystemPath ProxyTargetFolder(const FileSystemPath& source, const FileSystemPath& destination) {
    FileSystemPath folder(destination);
    folder.AppendUTF8Segment(source.Parent().NameAsUTF8String());
    return folder;
}

bool EndsWithLongerThan(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && Platform::EndsWith(name, suffix);
}

// An open folder descriptor, closed when it goes.
class Folder {
public:
    explicit Folder(int fd) : mFd(fd) {}
    ~Folder() {
        if (mFd >= 0) close(mFd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// The destination of a level is made by path, with its missing ancestors, once its source could
// be listed; below that each folder is made in its parent.
constexpr int kMakeByPath = -2;

// Two descriptors stay open per folder level: a deeper tree is a failed copy rather than one
// that runs out of descriptors and skips folders unnoticed.
constexpr int kMaxDepth = 256;

int OpenFolder(const FileSystemPath& folder) {
    return open(folder.AsNative().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Makes the folder name inside the open folder parent (whose path is parentPath) in one attempt:
// a new folder gets the session mode, an existing folder is taken as it is, and anything else
// there (a file, a link) is a failure, so nothing is ever copied through a link found in the
// session. No folder is made inside a parent whose path is already as long as a path may be:
// nothing could name what it would hold. Answers the folder's descriptor, or -1.
int MakeChildFolder(int parent, const FileSystemPath& parentPath, const std::string& name) {
    if (parent < 0) return -1;
    if (parentPath.AsUTF8String().size() < FileSystemUtils::kMaxPathBytes) {
        if (mkdirat(parent, name.c_str(), kSessionFolderMode) == 0)
            return FileTreeCopy::ForceNewFolderMode(parent, name.c_str(), kSessionFolderMode);
        if (errno != EEXIST) return -1;
    }
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Copies the entries of the open folder sourceFd into destination, folder by folder, with the
// caller's log lines at every level. Without a suffix every file is copied; with one, only files
// whose names are longer than it and end with it. Folders are opened and made relative to their
// parents, and the listing gives the entries' types. The destination is there before the first
// entry is handled, so that files listed before any subfolder have somewhere to go when it is
// new; destinationFd is -1 when it could not be made (every copy below it then fails, and every
// source folder is still visited). A source that cannot be listed copies nothing and counts as
// success.
bool CopyFolderEntries(const char* caller, const FileSystemPath& source, int sourceFd,
                       const FileSystemPath& destination, int destinationFd, const std::string* suffix,
                       int depth) {
    QLM_Logger_Log("%s: %s: Called %s with Source: %s, Destination: %s\n", "QLM", "_info_", caller,
                   source.AsUTF8String().c_str(), destination.AsUTF8String().c_str());
    bool result = true;
    std::vector<FileTreeCopy::FolderEntry> entries;
    if (sourceFd >= 0 && FileTreeCopy::SortedEntries(sourceFd, entries)) {
        int madeFd = -1;
        if (destinationFd == kMakeByPath) {
            result = MakeFolder(destination);
            if (result) madeFd = OpenFolder(destination);
        }
        Folder made(madeFd);
        const int into = destinationFd == kMakeByPath ? made.get() : destinationFd;
        for (const FileTreeCopy::FolderEntry& entry : entries) {
            if (!entry.isFolder && suffix != nullptr && !EndsWithLongerThan(entry.name, *suffix)) continue;
            FileSystemPath from(source);
            from.AppendUTF8Segment(entry.name);
            FileSystemPath target(destination);
            target.AppendUTF8Segment(entry.name);
            if (entry.isFolder && depth == kMaxDepth) {
                result = false;
            } else if (entry.isFolder) {
                Folder child(MakeChildFolder(into, destination, entry.name));
                result = child.get() >= 0 && result;
                Folder inner(openat(sourceFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                result =
                    CopyFolderEntries(caller, from, inner.get(), target, child.get(), suffix, depth + 1) && result;
            } else {
                result = into >= 0 && FileSystemUtils::CopyFile(from, target, true) && result;
            }
        }
    }
    QLM_Logger_Log("%s: %s: Returning from %s\n", "QLM", "_info_", caller);
    return result;
}

bool CopyFolderEntries(const char* caller, const FileSystemPath& source, const FileSystemPath& destination,
                       const std::string* suffix) {
    Folder from(OpenFolder(source));
    return CopyFolderEntries(caller, source, from.get(), destination, kMakeByPath, suffix, 0);
}

}  // namespace

namespace PayloadsManagerUtils {

bool BlindCopyProxyFile(FileSystemPath& source, FileSystemPath& destination) {
    QLM_Logger_Log("%s: %s: Called BlindCopyProxyFile with Source: %s, Destination: %s\n", "QLM", "_info_",
                   source.AsUTF8String().c_str(), destination.AsUTF8String().c_str());
    FileSystemPath folder = ProxyTargetFolder(source, destination);
    bool result = MakeFolder(folder);
    std::string name = source.NameAsUTF8String();
    if (!name.empty()) {
        FileSystemPath target(folder);
        target.AppendUTF8Segment(name);
        result = FileSystemUtils::CopyFile(source, target, false) && result;
    }
    QLM_Logger_Log("%s: %s: Returning from BlindCopyProxyFile\n", "QLM", "_info_");
    return result;
}

bool BlindDeleteProxyFile(FileSystemPath& source, FileSystemPath& destination) {
    QLM_Logger_Log("%s: %s: Called BlindDeleteProxyFile with Source: %s, Destination: %s\n", "QLM", "_info_",
                   source.AsUTF8String().c_str(), destination.AsUTF8String().c_str());
    FileSystemPath folder = ProxyTargetFolder(source, destination);
    bool result = true;
    if (FileSystemUtils::Exists(folder)) {
        FileSystemPath target(folder);
        target.AppendUTF8Segment(source.NameAsUTF8String());
        result = FileSystemUtils::DeleteFile(target, true);
    }
    QLM_Logger_Log("%s: %s: Returning from BlindDeleteProxyFile\n", "QLM", "_info_");
    return result;
}

bool BlindCopyFolder(FileSystemPath& source, FileSystemPath& destination) {
    return CopyFolderEntries("BlindCopyFolder", source, destination, nullptr);
}

bool BlindCopyExtensions(FileSystemPath& source, FileSystemPath& destination, std::string& suffix) {
    return CopyFolderEntries("BlindCopyExtensions", source, destination, &suffix);
}

bool IsPlainPathSegment(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace PayloadsManagerUtils
