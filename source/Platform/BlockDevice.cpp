#include "Platform/BlockDevice.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

namespace Platform {
namespace {

bool ReadFlag(const std::string& file, bool& flag) {
    std::ifstream in(file);
    int value = 0;
    if (!(in >> value)) return false;
    flag = value != 0;
    return true;
}

std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string text = resolved;
    free(resolved);
    return text;
}

}  // namespace

bool BlockDeviceRemovable(const std::string& devicePath, bool& removable) {
    struct stat info;
    if (stat(devicePath.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return false;
    // The kernel's own entry for the device number, whatever name the node has in /dev.
    const std::string entry = RealPath("/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                                       std::to_string(minor(info.st_rdev)));
    if (entry.empty()) return false;
    if (ReadFlag(entry + "/removable", removable)) return true;
    // A partition has no attribute of its own: its disk is the folder above it.
    std::string::size_type slash = entry.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    return ReadFlag(entry.substr(0, slash) + "/removable", removable);
}

}  // namespace Platform
