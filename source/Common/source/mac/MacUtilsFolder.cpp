#include "MacUtilsFolder.h"

namespace MacUtils {
bool StdStringFindFolder(short, Platform::FolderType, bool, std::string&) { return false; }
bool RefreshInFinder(const FileSystemPath&) { return false; }
short CreateAliasWithFinder(const FileSystemPath&, const FileSystemPath&, const std::string&) { return kAliasIOError; }
}  // namespace MacUtils
