#include "FileSystemUtilsMac.h"

namespace FileSystemUtilsMac {
bool IsRegularFile(const FileSystemPath&, bool&) { return false; }
bool CreateDirectory(const FileSystemPath&, unsigned short, bool) { return false; }
bool CreateDirectoryPath(const FileSystemPath&, unsigned short, bool) { return false; }
bool DeleteDirectory(const FileSystemPath&, bool) { return false; }
bool CreateTemporaryDirectory(FileSystemPath&) { return false; }
bool UnlockPathObject(const FileSystemPath&) { return true; }
}  // namespace FileSystemUtilsMac
