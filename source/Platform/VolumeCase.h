// Which file-system types compare names without regard to case.
#pragma once

#include <string>

namespace Platform {

// vfat, exfat, ntfs, hfsplus and cifs (with their aliases) compare names without case; every
// other type with case.
bool IsCaseSensitiveFileSystemType(const std::string& typeName);

}  // namespace Platform
