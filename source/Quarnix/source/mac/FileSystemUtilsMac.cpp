/*
 * Creates and removes folders and tests for regular files through POSIX calls, with a failed call
 * giving a false result. CreateDirectoryPath climbs until it meets something that exists, then
 * makes the missing levels from the top down through CreateDirectory. Levels already made stay
 * when a later one fails.
 */
#include "FileSystemUtilsMac.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "FileSystemUtils.h"
#include "FileTreeCopy.h"
#include "Platform/Settings.h"

namespace {

// The type codes of the custom-icon resources, built on first use.
[[maybe_unused]] const std::vector<unsigned long>& GetCustomIconResTypes() {
    static const std::vector<unsigned long> types = [] {
        const char* codes[] = {"icns", "ICN#", "icl4", "icl8", "il32", "l8mk", "ics#",
                               "ics4", "ics8", "is32", "s8mk", "icm#", "icm4", "icm8"};
        std::vector<unsigned long> list;
        for (const char* code : codes) {
            unsigned long value = 0;
            // The first character ends up in the highest of the four bytes: "icns" becomes
            // 0x69636E73.
            for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(code[i]);
            list.push_back(value);
        }
        return list;
    }();
    return types;
}

}  // namespace

namespace FileSystemUtilsMac {

bool IsRegularFile(const FileSystemPath& path, bool& isRegularFile) {
    struct stat info;
    if (lstat(path.AsNative().c_str(), &info) != 0) return false;
    isRegularFile = S_ISREG(info.st_mode);
    return true;
}

bool CreateDirectory(const FileSystemPath& path, unsigned short mode, bool forceMode) {
    const std::string text = path.AsNative();
    if (mkdir(text.c_str(), mode) != 0) return false;
    if (!forceMode) return true;
    // mkdir lets the umask take bits away: 0777 under a umask of 022 gives 0755. Forcing sets the
    // mode afterwards, and when that fails the answer is false although mkdir had succeeded.
    int folder = FileTreeCopy::ForceNewFolderMode(AT_FDCWD, text.c_str(), mode);
    if (folder < 0) return false;
    close(folder);
    return true;
}

bool CreateDirectoryPath(const FileSystemPath& path, unsigned short mode, bool forceMode) {
    // Exists examines the object itself, so a file or a dangling link also counts as present and
    // ends the recursion.
    if (FileSystemUtils::Exists(path)) return true;
    if (!CreateDirectoryPath(path.Parent(), mode, forceMode)) return false;
    return CreateDirectory(path, mode, forceMode);
}

bool DeleteDirectory(const FileSystemPath& path, bool) { return rmdir(path.AsNative().c_str()) == 0; }

bool CreateTemporaryDirectory(FileSystemPath& directory) {
    const std::string pattern = Platform::SystemPath("/tmp/.tempdirXXXXXXXX");
    // mkdtemp writes the final name over the X's, so it needs a writable copy; the zero fill
    // terminates the text.
    std::vector<char> buffer(std::max<size_t>(1024, pattern.size() + 1), '\0');
    std::copy(pattern.begin(), pattern.end(), buffer.begin());
    if (mkdtemp(buffer.data()) == nullptr) return false;
    const std::string made(buffer.data());
    // Under a root too long for a path the folder can be made but not named: it is taken away
    // again and the answer is a failure, like any other folder that cannot be made.
    if (FileSystemUtils::ValidateUTF8FullPathString(made) != FileSystemUtils::kPathValid) {
        rmdir(made.c_str());
        return false;
    }
    directory = FileSystemPath(made);
    return true;
}

bool UnlockPathObject(const FileSystemPath&) { return true; }

}  // namespace FileSystemUtilsMac
