// FileSystemVolume: the mounted volume that holds a path (even one whose last folders do not
// exist yet), with its root, sizes, type, name and properties. Everything but the root is asked
// of the system on each call.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "FileSystemPath.h"

class FileSystemVolume {
public:
    // Throws std::runtime_error "Unable to locate volume for path." when no volume holds path.
    explicit FileSystemVolume(const FileSystemPath& path);
    FileSystemVolume(const FileSystemVolume& other) = default;
    FileSystemVolume& operator=(const FileSystemVolume& other) = default;
    ~FileSystemVolume() = default;

    // Every query answers true when it obtained its answer, and writes the out-parameter only
    // then (IsRemovable sets it to true first).
    bool RootPath(FileSystemPath& root) const;
    bool CapacityInBytes(unsigned long long& bytes) const;
    bool FreeSpaceInBytes(unsigned long long& bytes) const;  // available to an unprivileged user
    bool FileSystemTypeName(std::string& typeName) const;
    bool FriendlyNameUTF8(std::string& name) const;  // last component of the root, "/" for "/"
    bool IsWritable(bool& writable) const;
    bool IsCaseSensitive(bool& caseSensitive) const;
    bool IsLocal(bool& local) const;
    bool IsRemovable(bool& removable) const;

    // The root followed by "Volumes/" and the name; may throw for a path that is not valid.
    bool RemovableVolumeRootPath(const std::string& name, FileSystemPath& path) const;

    bool operator==(const FileSystemVolume& other) const;
    bool operator!=(const FileSystemVolume& other) const { return !(*this == other); }

    struct FileSystemVolumeData {
        explicit FileSystemVolumeData(const FileSystemPath& root) : mRoot(root) {}
        FileSystemPath mRoot;  // the mount point
    };

private:
    boost::shared_ptr<FileSystemVolumeData> mData;
};
