// DiskImageManager: one disk-image file and the system's disk-image tool ("/usr/bin/hdiutil"
// under the root): create, convert, attach at a chosen or a private folder, find, detach.
// Every failure is a false answer; nothing is logged.
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "FileSystemPath.h"

class DiskImageManager {
public:
    explicit DiskImageManager(const FileSystemPath& imagePath);
    // Removes the private mount folder when one was made and is empty again; an image still
    // attached stays attached (its folder then stays too).
    ~DiskImageManager();
    // One object owns one private mount folder.
    DiskImageManager(const DiskImageManager&) = delete;
    DiskImageManager& operator=(const DiskImageManager&) = delete;

    // A new image of the source folder's contents with the volume name. True when the tool
    // exited with 0; false at once when the source folder or the tool is missing.
    static bool CreateDiskImage(const FileSystemPath& sourceFolder, FileSystemPath& newImagePath,
                                std::string& volumeName);

    // Converts sourceImage into a compressed (App.dmg -> App_compressed.dmg) or a read-write
    // (App.dmg -> App_new.dmg) image in the same folder; the source image is left as it was.
    // True when the tool exited with 0 and the converted file exists; convertedPath is then set
    // to it. False while this object has its image attached, when the tool or the source image
    // is missing, or when the source's path holds no ".dmg" to name a converted file by.
    bool CompressDiskImage(const FileSystemPath& sourceImage, FileSystemPath& convertedPath);
    bool CreateReadWriteDiskImage(const FileSystemPath& sourceImage, FileSystemPath& convertedPath);

    // Attaches the image at mountFolder; the answer is the new mounted flag. False without
    // running anything while mounted or when the tool is missing. The tool's answer (a property
    // list on success) is kept for GetDevEntry and GetMountPoint until the next attach or detach.
    bool MountAtPath(const FileSystemPath& mountFolder);
    // MountAtPath at a private temporary folder, made on first use and reused afterwards.
    bool MountHidden();
    // Detaches what this object attached, by its device (else its mount folder) as the attach
    // answered. True at once when not mounted. A failed detach leaves the object mounted with
    // the attach's answer still kept, so the detach can be tried again. The argument is unused.
    bool Unmount(FileSystemPath unused);
    bool IsMounted() const { return mMounted; }

    // The device path or the mount folder from the kept attach answer; false when there is
    // none or it is not a valid path (the out path is then untouched).
    bool GetDevEntry(FileSystemPath& devEntry);
    bool GetMountPoint(FileSystemPath& mountPoint);

    // Where the image is attached by anyone, from the tool's list of attached images (image
    // paths compared as FileSystemPath values, so through links). False while this object has
    // it attached, when the tool fails, or when no valid mount folder is listed for the image.
    bool FindMountPoint(FileSystemPath& mountPoint);

    // The first system entity of an attach answer with a non-empty "mount-point" and
    // "dev-entry". False (outs untouched) for output that is no property list, has no such
    // entity, or whose first such entity names a path that is not valid.
    static bool ExtractInfoFromMountOutput(std::vector<char>& output, FileSystemPath& mountPoint,
                                           FileSystemPath& devEntry);

private:
    bool ConvertDiskImage(const FileSystemPath& sourceImage, const char* format, const char* suffix,
                          FileSystemPath& convertedPath);

    FileSystemPath mImagePath;
    boost::shared_ptr<FileSystemPath> mPrivateMountFolder;
    bool mMounted;
    std::vector<char> mOutput;  // the tool's answer to the last attach
};
