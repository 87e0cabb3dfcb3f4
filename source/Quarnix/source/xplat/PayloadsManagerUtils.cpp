#include "PayloadsManagerUtils.h"

#include <stdexcept>
#include <vector>

#include "FileSystemUtils.h"
#include "FileSystemUtilsMac.h"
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

// Whether entry is a folder; false also when its type cannot be read.
bool IsFolderEntry(const FileSystemPath& entry) {
    bool isFolder = false;
    return FileSystemUtils::IsDirectory(entry, isFolder) && isFolder;
}

// Copies the entries of source into destination, folder by folder, with caller's log lines at
// every level. Without a suffix every file is copied; with one, only files whose names are
// longer than it and end with it. The destination is made first, so that files listed before
// any subfolder have somewhere to go when it is new. A source that cannot be listed copies
// nothing and counts as success.
bool CopyFolderEntries(const char* caller, const FileSystemPath& source, const FileSystemPath& destination,
                       const std::string* suffix) {
    QLM_Logger_Log("%s: %s: Called %s with Source: %s, Destination: %s\n", "QLM", "_info_", caller,
                   source.AsUTF8String().c_str(), destination.AsUTF8String().c_str());
    bool result = true;
    std::vector<FileSystemPath> entries;
    if (FileSystemUtils::ChildrenForDirectory(source, entries)) {
        result = MakeFolder(destination);
        for (const FileSystemPath& entry : entries) {
            std::string name = entry.NameAsUTF8String();
            FileSystemPath target(destination);
            target.AppendUTF8Segment(name);
            if (IsFolderEntry(entry)) {
                result = MakeFolder(target) && result;
                result = CopyFolderEntries(caller, entry, target, suffix) && result;
            } else if (suffix == nullptr || EndsWithLongerThan(name, *suffix)) {
                result = FileSystemUtils::CopyFile(entry, target, true) && result;
            }
        }
    }
    QLM_Logger_Log("%s: %s: Returning from %s\n", "QLM", "_info_", caller);
    return result;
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
