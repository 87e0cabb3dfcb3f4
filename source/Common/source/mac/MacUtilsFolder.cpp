#include "MacUtilsFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileSystemUtils.h"
#include "FileTreeCopy.h"

namespace MacUtils {
namespace {

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the folder and its missing ancestors, each with the mode exactly. Works on the text, so a
// folder whose path is longer than a FileSystemPath may be can still be made and reported.
bool MakeFolders(const std::string& folder, mode_t mode) {
    for (std::string::size_type end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && !IsFolder(part)) {
            if (mkdir(part.c_str(), mode) == 0) {
                // Past the file-creation mask, through a descriptor of the new folder itself.
                int folder = FileTreeCopy::ForceNewFolderMode(AT_FDCWD, part.c_str(), mode);
                if (folder < 0) return false;
                close(folder);
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (end == std::string::npos) return IsFolder(folder);
    }
}

}  // namespace

bool StdStringFindFolder(short domain, Platform::FolderType folderType, bool create, std::string& path) {
    std::string folder;
    if (!Platform::FolderTablePath(domain, folderType, folder)) return false;
    if (create ? !MakeFolders(folder, 0755) : !IsFolder(folder)) return false;
    path = folder;
    return true;
}

bool RefreshInFinder(const FileSystemPath& item) { return FileSystemUtils::Exists(item); }

short CreateAliasWithFinder(const FileSystemPath& target, const FileSystemPath& folder, const std::string& aliasName) {
    if (aliasName.empty() || aliasName == "." || aliasName == ".." || aliasName.find('/') != std::string::npos ||
        aliasName.find('\0') != std::string::npos || aliasName.size() > FileSystemUtils::kMaxComponentBytes)
        return kAliasBadNameError;
    if (!FileSystemUtils::Exists(target)) return kAliasNotFoundError;
    int folderFd = open(folder.AsNative().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return kAliasNotFoundError;
    int made = symlinkat(target.AsNative().c_str(), folderFd, aliasName.c_str());
    int error = errno;
    close(folderFd);
    if (made == 0) return kAliasNoError;
    return error == EEXIST ? kAliasDuplicateNameError : kAliasIOError;
}

}  // namespace MacUtils
