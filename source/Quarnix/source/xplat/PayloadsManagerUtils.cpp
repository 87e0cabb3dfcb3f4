#include "PayloadsManagerUtils.h"

#include "FileSystemUtils.h"
#include "QLMLogger.h"
#include "SessionFolderCopies.h"

namespace {

// The folder of the session that receives a proxy file: destination/<name of the proxy's folder>.
FileSystemPath ProxyTargetFolder(const FileSystemPath& source, const FileSystemPath& destination) {
    FileSystemPath folder(destination);
    folder.AppendUTF8Segment(source.Parent().NameAsUTF8String());
    return folder;
}

}  // namespace

namespace PayloadsManagerUtils {

bool BlindCopyProxyFile(FileSystemPath& source, FileSystemPath& destination) {
    QLM_Logger_Log("%s: %s: Called BlindCopyProxyFile with Source: %s, Destination: %s\n", "QLM", "_info_",
                   source.AsUTF8String().c_str(), destination.AsUTF8String().c_str());
    FileSystemPath folder = ProxyTargetFolder(source, destination);
    bool result = SessionFolderCopies::MakeSessionFolder(folder);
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
    return SessionFolderCopies::CopyFolderEntries("BlindCopyFolder", source, destination, nullptr, nullptr);
}

bool BlindCopyExtensions(FileSystemPath& source, FileSystemPath& destination, std::string& suffix) {
    return BlindCopyExtensions(source, destination, suffix, nullptr);
}

bool BlindCopyExtensions(FileSystemPath& source, FileSystemPath& destination, std::string& suffix,
                         CopyCache* cache) {
    return SessionFolderCopies::CopyFolderEntries("BlindCopyExtensions", source, destination, &suffix, cache);
}

bool IsPlainPathSegment(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace PayloadsManagerUtils
