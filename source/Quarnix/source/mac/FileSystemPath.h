// FileSystemPath: one absolute POSIX path as UTF-8 text, with its validation rule.
#pragma once

#include <string>

class FileSystemPath {
public:
    FileSystemPath();  // the current working directory
    explicit FileSystemPath(const std::string& utf8Path);
    FileSystemPath(const FileSystemPath& other) = default;
    FileSystemPath& operator=(const FileSystemPath& other) = default;
    ~FileSystemPath() = default;

    std::string AsUTF8String() const { return mPath; }
    std::string AsNative() const { return mPath; }
    std::string NameAsUTF8String() const;
    std::string NameAsNative() const { return NameAsUTF8String(); }
    FileSystemPath Parent() const;

    FileSystemPath& AppendUTF8Segment(const std::string& segment);
    FileSystemPath& AppendNativeSegment(const std::string& segment) { return AppendUTF8Segment(segment); }

    static FileSystemPath PathFromUTF8(const std::string& text);
    static FileSystemPath PathFromNative(const std::string& text) { return PathFromUTF8(text); }

    bool operator==(const FileSystemPath& other) const;
    bool operator!=(const FileSystemPath& other) const { return !(*this == other); }

private:
    std::string mPath;
};

namespace FileSystemUtils {

enum { kPathValid = 0, kPathTooLong = 2, kPathNotAbsolute = 3 };
constexpr std::string::size_type kMaxPathBytes = 1024;
constexpr std::string::size_type kMaxComponentBytes = 255;

// 0 valid, 2 too long (over 1024 bytes, or a component of 256 bytes or more), 3 empty or relative.
int ValidateUTF8FullPathString(const std::string& text);
inline int ValidateNativeFullPathString(const std::string& text) { return ValidateUTF8FullPathString(text); }

}  // namespace FileSystemUtils
