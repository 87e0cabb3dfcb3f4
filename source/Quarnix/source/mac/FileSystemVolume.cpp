/*
 * Answers questions about the mounted volume that holds a given path. The constructor turns the
 * path into a mount point once, and copies of the object share that stored root. Size and
 * write-access queries pass the root to statvfs, while type and device queries look it up in a
 * newly read mount table. IsCaseSensitive builds on the type query and IsRemovable on IsLocal, so
 * a failed lookup there makes them answer false as well.
 */
#include "FileSystemVolume.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <stdexcept>

#include "FileSystemUtils.h"
#include "Platform/BlockDevice.h"
#include "Platform/MountTable.h"
#include "Platform/VolumeCase.h"

namespace {

// realpath allocates the text it returns, so it is copied and freed here; on failure resolved
// keeps its old value.
bool ResolvedPath(const std::string& path, std::string& resolved) {
    char* text = realpath(path.c_str(), nullptr);
    if (text == nullptr) return false;
    resolved = text;
    free(text);
    return true;
}

// The mount point of the volume that holds text, climbing to the parent while the text names
// nothing (or is too long to name anything); empty when none is found.
boost::shared_ptr<FileSystemPath> GetVolumePathForPath(const std::string& text) {
    boost::shared_ptr<FileSystemPath> root;
    if (text.empty() || text[0] != '/') return root;
    std::string tried = text;
    for (;;) {
        struct statfs info;
        if (statfs(tried.c_str(), &info) == 0) break;
        // Only a missing or over-long path justifies trying the parent; any other error, such as a
        // denied search permission, ends with an empty pointer.
        if (errno != ENOENT && errno != ENAMETOOLONG) return root;
        std::string parent;
        try {
            parent = FileSystemPath::PathFromUTF8(tried).Parent().AsUTF8String();
        } catch (const std::exception&) {
            // When FileSystemPath throws for this text, the last component is cut by hand: "/a/b"
            // gives "/a", and "/a" gives "/".
            std::string::size_type slash = tried.find_last_of('/');
            parent = slash == 0 || slash == std::string::npos ? "/" : tried.substr(0, slash);
        }
        // A parent equal to its child means there is nothing left to climb, which ends the loop.
        if (parent == tried) return root;
        tried = parent;
    }
    // Links are resolved first, because a path through a link may lie on a different volume than
    // its spelling suggests.
    std::string resolved;
    std::vector<Platform::MountEntry> mounts;
    Platform::MountEntry mount;
    if (!ResolvedPath(tried, resolved) || !Platform::ReadMountTable(mounts) ||
        !Platform::FindMountHolding(mounts, resolved, mount))
        return root;
    root.reset(new FileSystemPath(mount.mountPoint));
    return root;
}

bool MountOfRoot(const FileSystemPath& root, Platform::MountEntry& mount) {
    std::vector<Platform::MountEntry> mounts;
    return Platform::ReadMountTable(mounts) && Platform::FindMountAt(mounts, root.AsUTF8String(), mount);
}

bool Statistics(const FileSystemPath& root, struct statvfs& info) {
    return statvfs(root.AsNative().c_str(), &info) == 0;
}

// Leaves bytes untouched on overflow: 2^52 blocks of 4096 bytes make 2^64, one more than the type
// can hold.
bool BlocksInBytes(unsigned long long blocks, unsigned long long blockSize, unsigned long long& bytes) {
    unsigned long long product = 0;
    if (__builtin_mul_overflow(blocks, blockSize, &product)) return false;
    bytes = product;
    return true;
}

// statvfs counts blocks in f_frsize units, so f_bsize serves only when that is zero. With f_frsize
// 4096 and f_bsize 1048576, 1000 blocks are 4096000 bytes.
unsigned long long BlockSize(const struct statvfs& info) { return info.f_frsize != 0 ? info.f_frsize : info.f_bsize; }

}  // namespace

FileSystemVolume::FileSystemVolume(const FileSystemPath& path) {
    boost::shared_ptr<FileSystemPath> root = GetVolumePathForPath(path.AsUTF8String());
    if (!root) throw std::runtime_error("Unable to locate volume for path.");
    mData.reset(new FileSystemVolumeData(*root));
}

bool FileSystemVolume::RootPath(FileSystemPath& root) const {
    root = mData->mRoot;
    return true;
}

bool FileSystemVolume::CapacityInBytes(unsigned long long& bytes) const {
    struct statvfs info;
    return Statistics(mData->mRoot, info) && BlocksInBytes(info.f_blocks, BlockSize(info), bytes);
}

bool FileSystemVolume::FreeSpaceInBytes(unsigned long long& bytes) const {
    struct statvfs info;
    return Statistics(mData->mRoot, info) && BlocksInBytes(info.f_bavail, BlockSize(info), bytes);
}

bool FileSystemVolume::FileSystemTypeName(std::string& typeName) const {
    Platform::MountEntry mount;
    if (!MountOfRoot(mData->mRoot, mount)) return false;
    typeName = mount.type;
    return true;
}

bool FileSystemVolume::FriendlyNameUTF8(std::string& name) const {
    name = mData->mRoot.NameAsUTF8String();
    return true;
}

bool FileSystemVolume::IsWritable(bool& writable) const {
    struct statvfs info;
    if (!Statistics(mData->mRoot, info)) return false;
    // This reflects the mount's read-only flag, not whether the caller has permission to write.
    writable = (info.f_flag & ST_RDONLY) == 0;
    return true;
}

bool FileSystemVolume::IsCaseSensitive(bool& caseSensitive) const {
    std::string type;
    if (!FileSystemTypeName(type)) return false;
    caseSensitive = Platform::IsCaseSensitiveFileSystemType(type);
    return true;
}

bool FileSystemVolume::IsLocal(bool& local) const {
    Platform::MountEntry mount;
    if (!MountOfRoot(mData->mRoot, mount)) return false;
    // Mounted from a device node of this machine; network shares name a server instead.
    bool exists = false;
    // The source is validated before a FileSystemPath is built from it. A source such as "tmpfs"
    // fails the prefix test, giving local = false with a successful answer.
    if (mount.source.compare(0, 5, "/dev/") == 0 &&
        FileSystemUtils::ValidateUTF8FullPathString(mount.source) == FileSystemUtils::kPathValid)
        exists = FileSystemUtils::Exists(FileSystemPath(mount.source));
    local = exists;
    return true;
}

bool FileSystemVolume::IsRemovable(bool& removable) const {
    removable = true;
    bool local = false;
    if (!IsLocal(local)) return false;
    if (!local) {
        removable = false;
        return true;
    }
    Platform::MountEntry mount;
    if (!MountOfRoot(mData->mRoot, mount)) return true;
    // If the device query fails, removable keeps the true set at the start.
    bool answer = true;
    if (Platform::BlockDeviceRemovable(mount.source, answer)) removable = answer;
    return true;
}

bool FileSystemVolume::RemovableVolumeRootPath(const std::string& name, FileSystemPath& path) const {
    std::string text = mData->mRoot.AsUTF8String();
    // The root "/" already ends in a slash, so it gives "/Volumes/name", while "/mnt/x" gives
    // "/mnt/x/Volumes/name". Whether that path exists is not checked.
    if (text.back() != '/') text += '/';
    path = FileSystemPath(text + "Volumes/" + name);
    return true;
}

// Compares mount points, not shared data, so objects made from different paths on one volume are
// equal.
bool FileSystemVolume::operator==(const FileSystemVolume& other) const { return mData->mRoot == other.mData->mRoot; }
