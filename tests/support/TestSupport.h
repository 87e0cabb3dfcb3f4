// Helpers shared by the tests: temporary folders and roots, small file utilities.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "quarnix-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }
    std::string operator/(const std::string& relative) const { return mPath + "/" + relative; }

private:
    std::string mPath;
};

// Points QUARNIX_ROOT of this process at root, with the system folders every machine has made
// (root/tmp, whose lock keys are the root's own: LockKeyFolder.h, and root/Library/Application
// Support). Call before anything reads the settings; each test runs in a process of its own.
void UseRoot(const std::string& root);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
void MakeDirs(const std::string& path);  // like mkdir -p
void RemoveTree(const std::string& path);

// The names in a folder, without "." and "..", sorted; none when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder);

// The lines of a text, without their line ends (a last line without one is kept).
std::vector<std::string> SplitLines(const std::string& text);

// utf8 (valid UTF-8) in UTF-16, big or little endian, with or without its byte-order mark first.
std::string UTF16(const std::string& utf8, bool bigEndian, bool byteOrderMark);

// The text of the std::runtime_error that action throws; "<nothing thrown>" when none.
std::string ThrownText(const std::function<void()>& action);

}  // namespace testsupport
