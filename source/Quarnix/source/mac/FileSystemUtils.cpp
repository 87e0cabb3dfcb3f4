#include "FileSystemUtils.h"

namespace FileSystemUtils {
bool Exists(const FileSystemPath&) { return false; }
bool IsDirectory(const FileSystemPath&, bool&) { return false; }
bool ChildrenForDirectory(const FileSystemPath&, std::vector<FileSystemPath>&) { return false; }
bool CopyFile(const FileSystemPath&, const FileSystemPath&, bool) { return false; }
bool MoveFile(const FileSystemPath&, const FileSystemPath&) { return false; }
bool DeleteFile(const FileSystemPath&, bool) { return false; }
bool LoadFileContents(const FileSystemPath&, std::vector<unsigned char>&) { return false; }
bool LoadFileContentsLineWise(const FileSystemPath&, std::vector<std::string>&) { return false; }
bool SetWorkingDirectory(const FileSystemPath&) { return false; }
}  // namespace FileSystemUtils
