#include "FileSystemVolume.h"

#include <stdexcept>

FileSystemVolume::FileSystemVolume(const FileSystemPath&) { throw std::runtime_error("Unable to locate volume for path."); }
bool FileSystemVolume::RootPath(FileSystemPath& root) const { root = mData->mRoot; return true; }
bool FileSystemVolume::CapacityInBytes(unsigned long long&) const { return false; }
bool FileSystemVolume::FreeSpaceInBytes(unsigned long long&) const { return false; }
bool FileSystemVolume::FileSystemTypeName(std::string&) const { return false; }
bool FileSystemVolume::FriendlyNameUTF8(std::string&) const { return false; }
bool FileSystemVolume::IsWritable(bool&) const { return false; }
bool FileSystemVolume::IsCaseSensitive(bool&) const { return false; }
bool FileSystemVolume::IsLocal(bool&) const { return false; }
bool FileSystemVolume::IsRemovable(bool& removable) const { removable = true; return false; }
bool FileSystemVolume::RemovableVolumeRootPath(const std::string&, FileSystemPath&) const { return false; }
bool FileSystemVolume::operator==(const FileSystemVolume& other) const { return mData->mRoot == other.mData->mRoot; }
