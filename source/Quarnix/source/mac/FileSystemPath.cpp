/*
 * Holds absolute paths as plain text and answers questions about them, reaching for the system
 * only to learn the working directory and to compare. Text enters through the constructor, which
 * validates it and then trims it, or through PathFromUTF8, which joins relative text to the
 * working directory. A name comes from the text alone, with no link resolved. Equality instead
 * asks the file system which objects two paths reach, then compares the parts that do not exist
 * yet. Failures surface as std::runtime_error.
 */
#include "FileSystemPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "FileSystemVolume.h"
#include "Platform/TextCase.h"
#include "Platform/TextHelpers.h"
#include "Platform/UniString.h"

namespace FileSystemUtils {

int ValidateUTF8FullPathString(const std::string& text) {
    if (text.empty() || text[0] != '/') return kPathNotAbsolute;
    if (text.size() > kMaxPathBytes) return kPathTooLong;
    std::string::size_type componentStart = 1;
    // Runs one step past the last character so that the final component is measured too. Repeated
    // slashes give components of length zero, which pass: "/a//b" is valid.
    for (std::string::size_type i = 1; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            if (i - componentStart > kMaxComponentBytes) return kPathTooLong;
            componentStart = i + 1;
        }
    }
    return kPathValid;
}

}  // namespace FileSystemUtils

namespace {

// POSIX basename of a text: trailing slashes passed over, "/" for the root.
bool BaseName(const std::string& text, std::string& name) {
    if (text.empty()) return false;
    std::string::size_type end = text.find_last_not_of('/');
    if (end == std::string::npos) {
        name = "/";
        return true;
    }
    // For "/usr/lib//" end is 7 (the 'b') and slash is 4, so three characters from index 5 give
    // "lib".
    std::string::size_type slash = text.rfind('/', end);
    name = text.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
    return true;
}

// The name and parent computations give their answer in a path buffer of the system's size
// (1024 bytes with the terminating NUL); an answer that does not fit cannot be produced.
bool FitsPathBuffer(const std::string& text) { return text.size() + 1 <= FileSystemUtils::kMaxPathBytes; }

struct Ancestor {
    bool valid = false;
    struct stat info {};
    std::string text;       // the deepest existing ancestor
    std::string remainder;  // what follows it in the original text
};

Ancestor DeepestExistingAncestor(const std::string& path) {
    Ancestor result;
    std::string tried = path;
    for (;;) {
        if (stat(tried.c_str(), &result.info) == 0) {
            result.valid = true;
            result.text = tried;
            // When only "/a" exists, "/a/b/c" leaves "/b/c"; a path that exists in full leaves an
            // empty remainder.
            if (tried.size() < path.size()) result.remainder = path.substr(tried.size());
            return result;
        }
        // Only a missing entry or a non-folder on the way lets the climb go on. After any other
        // error, such as a folder that may not be searched, the object might exist unseen, so
        // valid stays false.
        if (errno != ENOENT && errno != ENOTDIR) return result;
        std::string parent = Platform::FolderOfPath(tried);
        if (parent.empty() || parent == tried) return result;
        tried = parent;
    }
}

}  // namespace

FileSystemPath::FileSystemPath() {
    std::vector<char> buffer(1025);
    if (getcwd(buffer.data(), buffer.size()) == nullptr)
        throw std::runtime_error("Unable to get current working directory.");
    mPath = buffer.data();
}

// The length limit counts trailing slashes, as they are removed only after validation; the root
// keeps its single slash.
FileSystemPath::FileSystemPath(const std::string& utf8Path) : mPath(utf8Path) {
    if (FileSystemUtils::ValidateUTF8FullPathString(mPath) != FileSystemUtils::kPathValid)
        throw std::runtime_error("Invalid path passed to FileSystemPath constructor.");
    while (mPath.size() > 1 && mPath.back() == '/') mPath.pop_back();
}

std::string FileSystemPath::NameAsUTF8String() const {
    std::string name;
    if (!BaseName(mPath, name) || !FitsPathBuffer(name)) throw std::runtime_error("Unable to get path base name.");
    return name;
}

FileSystemPath FileSystemPath::Parent() const {
    std::string parent = Platform::FolderOfPath(mPath);
    if (parent.empty() || !FitsPathBuffer(parent)) throw std::runtime_error("Unable to get path parent.");
    return FileSystemPath(parent);
}

// Leading slashes of the segment are dropped: "/a" and "//b/" give "/a/b/". The result is not
// validated again and trailing slashes stay, so an empty segment turns "/a" into "/a/".
FileSystemPath& FileSystemPath::AppendUTF8Segment(const std::string& segment) {
    std::string::size_type start = segment.find_first_not_of('/');
    if (mPath.empty() || mPath.back() != '/') mPath += '/';
    if (start != std::string::npos) mPath.append(segment, start, std::string::npos);
    return *this;
}

FileSystemPath FileSystemPath::PathFromUTF8(const std::string& text) {
    if (!text.empty() && text[0] == '/') return FileSystemPath(text);
    FileSystemPath path;
    path.AppendUTF8Segment(text);
    return path;
}

bool FileSystemPath::operator==(const FileSystemPath& other) const {
    Ancestor left = DeepestExistingAncestor(mPath);
    if (!left.valid)
        throw std::runtime_error("Comparison of paths cannot succeed because the left-hand-side is invalid.");
    Ancestor right = DeepestExistingAncestor(other.mPath);
    if (!right.valid)
        throw std::runtime_error("Comparison of paths cannot succeed because the right-hand-side is invalid.");
    // stat followed links, so two names of one object, whether symbolic or hard links, agree here.
    // Different objects settle the answer before any text is compared.
    if (left.info.st_dev != right.info.st_dev || left.info.st_ino != right.info.st_ino) return false;
    // The volume's own case rule decides; a volume that cannot tell compares without case.
    bool caseSensitive = false;
    try {
        FileSystemVolume(FileSystemPath(left.text)).IsCaseSensitive(caseSensitive);
    } catch (const std::exception&) {
        throw std::runtime_error("Comparison of paths cannot succeed due to FSGetCatalogInfo errors.");
    }
    // Both remainders must convert from UTF-8 even on a case-sensitive volume, where the bytes
    // alone decide; otherwise the comparison throws.
    Platform::UniString leftText;
    Platform::UniString rightText;
    if (!Platform::UniString::FromUTF8(left.remainder.data(), left.remainder.size(), leftText) ||
        !Platform::UniString::FromUTF8(right.remainder.data(), right.remainder.size(), rightText))
        throw std::runtime_error("Unable to form CFStringRef of paths for comparison.");
    if (caseSensitive) return left.remainder == right.remainder;
    return Platform::EqualIgnoringCase(leftText, rightText);
}
