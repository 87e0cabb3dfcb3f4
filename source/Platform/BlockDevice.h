// Whether the block device a volume is mounted from is removable media, as the kernel's device
// tree tells it.
#pragma once

#include <string>

namespace Platform {

// The "removable" attribute of the device at devicePath (a partition's own, else its whole
// disk's). False when the path is no block device or the kernel tells nothing.
bool BlockDeviceRemovable(const std::string& devicePath, bool& removable);

}  // namespace Platform
