// DiskImageManager: runs the disk-image tool with fixed argument lists and reads its
// property-list answers.
#include "DiskImageManager.h"

#include <exception>

#include "ExecUtils.h"
#include "FileSystemUtils.h"
#include "FileSystemUtilsMac.h"
#include "Platform/PropertyList.h"
#include "Platform/Settings.h"

namespace {

const char kToolPath[] = "/usr/bin/hdiutil";
const char kImageExtension[] = ".dmg";

bool IsValidPathText(const std::string& text) {
    return FileSystemUtils::ValidateUTF8FullPathString(text) == FileSystemUtils::kPathValid;
}

// The tool as it stands under the root; false when nothing is there to run.
bool FindTool(std::string& tool) {
    tool = Platform::SystemPath(kToolPath);
    return IsValidPathText(tool) && FileSystemUtils::Exists(FileSystemPath(tool));
}

// Runs the tool with arguments (the tool path goes first), no standard input, appending its
// standard output to output. Answers the exit status; ioError tells whether talking to the
// child failed.
int RunTool(const std::string& tool, const std::vector<std::string>& arguments, std::vector<char>& output,
            bool& ioError) {
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(tool);
    args.insert(args.end(), arguments.begin(), arguments.end());
    return ExecUtils::RunExecutable(args, nullptr, 0, &output, ioError, true, nullptr, nullptr);
}

bool ParseToolOutput(const std::vector<char>& output, Platform::PropertyList& list) {
    return Platform::ParsePropertyListXML(std::string(output.begin(), output.end()), list);
}

const std::string* NonEmptyString(const Platform::PropertyList& dictionary, const char* key) {
    const Platform::PropertyList* value = dictionary.Find(key);
    if (value == nullptr || !value->IsString() || value->StringValue().empty()) return nullptr;
    return &value->StringValue();
}

// The first entity of a "system-entities" array that has a mount folder and a device: the
// tool lists the whole disk (which has no mount folder) before the volumes on it.
bool FirstMountedEntity(const Platform::PropertyList* entities, std::string& mountPoint, std::string& devEntry) {
    if (entities == nullptr || !entities->IsArray()) return false;
    for (const Platform::PropertyList& entity : entities->ArrayItems()) {
        if (!entity.IsDictionary()) continue;
        const std::string* mount = NonEmptyString(entity, "mount-point");
        const std::string* device = NonEmptyString(entity, "dev-entry");
        if (mount == nullptr || device == nullptr) continue;
        mountPoint = *mount;
        devEntry = *device;
        return true;
    }
    return false;
}

// Whether an "image-path" of the tool's list names our image. A text that is no valid path, or
// a path that cannot be compared, is not our image: the tool's answer must not end the search.
bool IsSameImage(const std::string& listed, const FileSystemPath& image) {
    if (!IsValidPathText(listed)) return false;
    try {
        return FileSystemPath(listed) == image;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

DiskImageManager::DiskImageManager(const FileSystemPath& imagePath) : mImagePath(imagePath), mMounted(false) {}

DiskImageManager::~DiskImageManager() {
    // Removing only an empty folder leaves an image that is still attached (and its folder) alone.
    if (mPrivateMountFolder) FileSystemUtilsMac::DeleteDirectory(*mPrivateMountFolder, false);
}

bool DiskImageManager::CreateDiskImage(const FileSystemPath& sourceFolder, FileSystemPath& newImagePath,
                                       std::string& volumeName) {
    if (!FileSystemUtils::Exists(sourceFolder)) return false;
    std::string tool;
    if (!FindTool(tool)) return false;
    std::vector<char> output;
    bool ioError = false;
    return RunTool(tool, {"create", "-srcFolder", sourceFolder.AsNative(), "-volname", volumeName,
                          newImagePath.AsNative()},
                   output, ioError) == 0;
}

bool DiskImageManager::CompressDiskImage(const FileSystemPath& sourceImage, FileSystemPath& convertedPath) {
    return ConvertDiskImage(sourceImage, "UDZO", "_compressed.dmg", convertedPath);
}

bool DiskImageManager::CreateReadWriteDiskImage(const FileSystemPath& sourceImage, FileSystemPath& convertedPath) {
    return ConvertDiskImage(sourceImage, "UDRW", "_new.dmg", convertedPath);
}

bool DiskImageManager::ConvertDiskImage(const FileSystemPath& sourceImage, const char* format, const char* suffix,
                                        FileSystemPath& convertedPath) {
    if (mMounted) return false;
    std::string tool;
    if (!FindTool(tool) || !FileSystemUtils::Exists(sourceImage)) return false;

    // The converted image is kept beside the source under its own name: without a ".dmg" to
    // replace there is no such name, and converting onto the source itself could destroy it.
    std::string converted = sourceImage.AsNative();
    std::string::size_type extension = converted.rfind(kImageExtension);
    if (extension == std::string::npos) return false;
    converted.replace(extension, sizeof kImageExtension - 1, suffix);
    if (!IsValidPathText(converted)) return false;

    std::vector<char> output;
    bool ioError = false;
    if (RunTool(tool, {"convert", "-format", format, "-o", converted, sourceImage.AsNative()}, output, ioError) != 0)
        return false;
    FileSystemPath made(converted);
    if (!FileSystemUtils::Exists(made)) return false;
    convertedPath = made;
    return true;
}

bool DiskImageManager::MountAtPath(const FileSystemPath& mountFolder) {
    if (mMounted) return false;
    std::string tool;
    if (!FindTool(tool)) return false;
    // Each attach starts afresh: an earlier answer in front of this one would hide its list.
    mOutput.clear();
    bool ioError = false;
    // No passphrase is written: standard input is closed at once.
    int status = RunTool(tool, {"attach", "-stdinpass", "-noverify", "-mountpoint", mountFolder.AsNative(),
                                "-plist", mImagePath.AsNative()},
                         mOutput, ioError);
    mMounted = status == 0;
    if (ioError) mOutput.clear();
    return mMounted;
}

bool DiskImageManager::MountHidden() {
    if (mMounted) return false;
    if (!mPrivateMountFolder) {
        FileSystemPath folder;
        if (!FileSystemUtilsMac::CreateTemporaryDirectory(folder)) return false;
        mPrivateMountFolder.reset(new FileSystemPath(folder));
    }
    return MountAtPath(*mPrivateMountFolder);
}

bool DiskImageManager::Unmount(FileSystemPath) {
    if (!mMounted) {
        mOutput.clear();
        return true;
    }
    FileSystemPath target;
    if (!GetDevEntry(target) && !GetMountPoint(target)) return false;
    std::string tool;
    if (!FindTool(tool)) return false;
    // The detach's own answer is not kept: until a detach succeeds the attach's list must stay
    // readable, so that the device can be found for the next try.
    std::vector<char> output;
    bool ioError = false;
    if (RunTool(tool, {"detach", "-force", target.AsNative()}, output, ioError) != 0) return false;
    mMounted = false;
    mOutput.clear();
    return true;
}

bool DiskImageManager::GetDevEntry(FileSystemPath& devEntry) {
    FileSystemPath mountPoint("/");
    return ExtractInfoFromMountOutput(mOutput, mountPoint, devEntry);
}

bool DiskImageManager::GetMountPoint(FileSystemPath& mountPoint) {
    FileSystemPath devEntry("/");
    return ExtractInfoFromMountOutput(mOutput, mountPoint, devEntry);
}

bool DiskImageManager::FindMountPoint(FileSystemPath& mountPoint) {
    if (mMounted) return false;
    std::string tool;
    if (!FindTool(tool)) return false;
    std::vector<char> output;
    bool ioError = false;
    if (RunTool(tool, {"info", "-plist"}, output, ioError) != 0) return false;
    Platform::PropertyList info;
    if (!ParseToolOutput(output, info)) return false;
    const Platform::PropertyList* images = info.Find("images");
    if (images == nullptr || !images->IsArray()) return false;
    for (const Platform::PropertyList& image : images->ArrayItems()) {
        if (!image.IsDictionary()) continue;
        const Platform::PropertyList* listed = image.Find("image-path");
        if (listed == nullptr || !listed->IsString() || !IsSameImage(listed->StringValue(), mImagePath)) continue;
        // The first entry of our image decides.
        std::string mount;
        std::string device;
        if (!FirstMountedEntity(image.Find("system-entities"), mount, device) || !IsValidPathText(mount))
            return false;
        mountPoint = FileSystemPath(mount);
        return true;
    }
    return false;
}

bool DiskImageManager::ExtractInfoFromMountOutput(std::vector<char>& output, FileSystemPath& mountPoint,
                                                  FileSystemPath& devEntry) {
    Platform::PropertyList answer;
    if (!ParseToolOutput(output, answer)) return false;
    std::string mount;
    std::string device;
    if (!FirstMountedEntity(answer.Find("system-entities"), mount, device)) return false;
    // The tool's answer is outside input: a text that is no valid path is no answer.
    if (!IsValidPathText(mount) || !IsValidPathText(device)) return false;
    mountPoint = FileSystemPath(mount);
    devEntry = FileSystemPath(device);
    return true;
}
