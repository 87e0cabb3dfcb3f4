#include "FileSystemUtils.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileSystemUtilsMac.h"
#include "FileTreeCopy.h"

namespace {

// Reads from fd until the end of the file; false on a read error.
bool ReadToEnd(int fd, std::string& contents) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.append(buffer, static_cast<std::string::size_type>(got));
    }
}

// The file's size as stat gives it (links followed) and, unless that is zero, the file opened
// for reading; fd is -1 for an empty file.
bool OpenUnlessEmpty(const FileSystemPath& path, int& fd, size_t& size) {
    struct stat info;
    if (stat(path.AsNative().c_str(), &info) != 0) return false;
    fd = -1;
    size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
    if (size == 0) return true;
    fd = open(path.AsNative().c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

}  // namespace

namespace FileSystemUtils {

bool Exists(const FileSystemPath& path) {
    struct stat info;
    return lstat(path.AsNative().c_str(), &info) == 0;
}

bool IsDirectory(const FileSystemPath& path, bool& isDirectory) {
    struct stat info;
    if (lstat(path.AsNative().c_str(), &info) != 0) return false;
    isDirectory = S_ISDIR(info.st_mode);
    return true;
}

bool ChildrenForDirectory(const FileSystemPath& directory, std::vector<FileSystemPath>& children) {
    int folder = open(directory.AsNative().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    children.clear();
    // Listing order decides which proxy comes first and which duplicate wins: the names come
    // sorted so that it is the same on every machine.
    std::vector<std::string> names;
    bool complete = FileTreeCopy::SortedNames(folder, names);
    close(folder);
    children.reserve(names.size());
    for (const std::string& name : names) {
        FileSystemPath child(directory);
        child.AppendUTF8Segment(name);
        children.push_back(child);
    }
    return complete;
}

bool CopyFile(const FileSystemPath& source, const FileSystemPath& destination, bool keepDestinationAttributes) {
    const std::string sourceText = source.AsNative();
    const std::string destinationText = destination.AsNative();
    struct stat existing;
    if (lstat(destinationText.c_str(), &existing) != 0) return FileTreeCopy::CopyTree(sourceText, destinationText);
    // A link at the destination is someone's deliberate redirection: leave it alone.
    if (S_ISLNK(existing.st_mode)) return true;
    // Replacing the destination would take the source with it.
    if (FileTreeCopy::LiesWithin(sourceText, destinationText)) return false;
    FileTreeCopy::Attributes captured;
    bool haveAttributes =
        FileTreeCopy::CaptureAttributes(keepDestinationAttributes ? destinationText : sourceText, captured);
    // Root replaces files in the system folders: the source's owner must not come with them.
    FileTreeCopy::Attributes replaced;
    if (haveAttributes && !keepDestinationAttributes && geteuid() == 0 &&
        FileTreeCopy::CaptureAttributes(destinationText, replaced))
        captured = FileTreeCopy::KeepOwnership(captured, replaced);
    return FileTreeCopy::ReplaceTree(sourceText, destinationText, haveAttributes ? &captured : nullptr);
}

bool MoveFile(const FileSystemPath& source, const FileSystemPath& destination) {
    bool isRegular = false;
    if (!Exists(source) || Exists(destination) || !FileSystemUtilsMac::IsRegularFile(source, isRegular) || !isRegular)
        return false;
    // A destination that appears after the test above is never replaced.
    if (renameat2(AT_FDCWD, source.AsNative().c_str(), AT_FDCWD, destination.AsNative().c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (!CopyFile(source, destination, true)) return false;
    if (DeleteFile(source, true)) return true;
    DeleteFile(destination, true);
    return false;
}

bool DeleteFile(const FileSystemPath& path, bool) { return remove(path.AsNative().c_str()) == 0; }

bool LoadFileContents(const FileSystemPath& path, std::vector<unsigned char>& contents) {
    int fd = -1;
    size_t size = 0;
    if (!OpenUnlessEmpty(path, fd, size)) return false;
    if (fd < 0) {
        contents.clear();
        return true;
    }
    contents.assign(size, 0);
    // One read call returns at most about 2 GiB: keep reading until the size is reached.
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, contents.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    return done == size;
}

bool LoadFileContentsLineWise(const FileSystemPath& path, std::vector<std::string>& lines) {
    int fd = -1;
    size_t size = 0;
    if (!OpenUnlessEmpty(path, fd, size)) return false;
    if (fd < 0) {
        lines.clear();
        return true;
    }
    std::string contents;
    bool read = ReadToEnd(fd, contents);
    close(fd);
    if (!read) return false;
    // Every line end closes one line; what follows the last one is one more line, even empty,
    // so that writing the lines back joined by line ends restores the file.
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = contents.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(contents.substr(start));
            break;
        }
        lines.push_back(contents.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool SetWorkingDirectory(const FileSystemPath& path) { return chdir(path.AsNative().c_str()) == 0; }

}  // namespace FileSystemUtils
