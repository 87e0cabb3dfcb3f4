#include "Platform/VolumeCase.h"

#include <sys/vfs.h>

namespace Platform {

bool IsCaseSensitiveVolumeAt(const std::string& existingPath, bool& caseSensitive) {
    struct statfs info;
    if (statfs(existingPath.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x4d44UL:      // vfat / msdos
        case 0x2011BAB0UL:  // exfat
        case 0x5346544eUL:  // ntfs
        case 0x482bUL:      // hfsplus
        case 0xFF534D42UL:  // cifs
        case 0xFE534D42UL:  // smb2
            caseSensitive = false;
            break;
        default:
            caseSensitive = true;
    }
    return true;
}

}  // namespace Platform
