// The mounted file systems of this process's view of the machine (/proc/self/mountinfo), and
// which of them holds a path.
#pragma once

#include <string>
#include <vector>

namespace Platform {

struct MountEntry {
    std::string mountPoint;  // absolute, escapes decoded
    std::string type;        // file-system type name ("ext4", "tmpfs", "vfat")
    std::string source;      // what it is mounted from ("/dev/sda1", "server:/share", "tmpfs")
    unsigned long long id = 0;  // the mount's id, as statx gives it (STATX_MNT_ID)
    std::string device;         // the file system's "major:minor"
    std::string superOptions;   // the file system's own options ("rw,user_id=1000,...")
};

// The entries of mountinfo text, in its order (a later entry lies on top of an earlier one at
// the same mount point). Malformed lines are passed over.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// The current mount table; false when it cannot be read.
bool ReadMountTable(std::vector<MountEntry>& entries);

// The entry whose mount point is the longest that holds path (absolute, links resolved); of
// equal ones the last. False when none holds it.
bool FindMountHolding(const std::vector<MountEntry>& entries, const std::string& path, MountEntry& entry);

// The topmost entry mounted exactly at mountPoint.
bool FindMountAt(const std::vector<MountEntry>& entries, const std::string& mountPoint, MountEntry& entry);

}  // namespace Platform
