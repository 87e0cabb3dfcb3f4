// Whether the file system that holds an existing path compares names by case.
#pragma once

#include <string>

namespace Platform {

// False when the file system cannot be asked. vfat, exfat, ntfs, hfsplus and cifs compare
// names without case; every other type with case.
bool IsCaseSensitiveVolumeAt(const std::string& existingPath, bool& caseSensitive);

}  // namespace Platform
