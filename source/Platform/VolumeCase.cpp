/*
 * Judges case handling by looking the type name up in a fixed list, without probing a volume.
 */
#include "Platform/VolumeCase.h"

namespace Platform {

bool IsCaseSensitiveFileSystemType(const std::string& typeName) {
    static const char* const kCaseInsensitive[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3",
                                                   "hfsplus", "cifs", "smb3", "smbfs"};
    // The match is exact: "ntfs3" gives false, but "NTFS3" or an empty name falls through to true.
    for (const char* type : kCaseInsensitive)
        if (typeName == type) return false;
    return true;
}

}  // namespace Platform
