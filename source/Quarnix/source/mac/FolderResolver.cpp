#include "FolderResolver.h"

namespace FolderResolver {
bool ExpandPathKey(const std::string&, FileSystemPath&) { return false; }
}  // namespace FolderResolver
