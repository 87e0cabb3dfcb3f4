/*
 * Gives each test a private place on disk and the plain file work around it. A TempDir makes its
 * folder when constructed and hands it to RemoveTree when destroyed, and UseRoot turns such a
 * folder into the root the process works under. ReadFile, WriteFile and UTF16 throw
 * std::runtime_error, so a broken set-up stops the test, while FolderNames and RemoveTree pass
 * over errors. ThrownText catches that same exception type for tests that expect a failure.
 */
#include "TestSupport.h"

#include "LockKeyFolder.h"
#include "Platform/UniString.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    std::string base = std::filesystem::temp_directory_path().string() + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mPath = buffer.data();
}

TempDir::~TempDir() { RemoveTree(mPath); }

void UseRoot(const std::string& root) {
    MakeLockKeyFolder(root + "/tmp");
    MakeDirs(root + "/Library/Application Support");
    // The last argument, 1, replaces a value inherited from the environment.
    setenv("QUARNIX_ROOT", root.c_str(), 1);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    // For an empty file this insertion sets the fail bit of text, but str() still returns the
    // empty string, so only a failed open throws.
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << contents;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

void RemoveTree(const std::string& path) {
    // The error-code overloads are used throughout because TempDir's destructor calls this, and an
    // exception leaving a destructor would end the process.
    std::error_code ignored;
    // Make everything removable first: tests leave read-only folders behind on purpose.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ignored);
         !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the second check a link to a folder would have
        // the permissions of its target changed, perhaps outside the tree. The bits are added
        // before the iterator advances, which is when it enters the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    ignored.clear();
    std::filesystem::remove_all(path, ignored);
}

std::string UTF16(const std::string& utf8, bool bigEndian, bool byteOrderMark) {
    Platform::UniString text;
    if (!Platform::UniString::FromUTF8(utf8.data(), utf8.size(), text)) throw std::runtime_error("not UTF-8");
    std::string bytes = byteOrderMark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char16_t unit : text.Units()) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // The braces build a string of exactly two bytes, zeros included: "A" (0x0041) becomes 00
        // 41 in big endian and 41 00 in little endian.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // Stopping at the size means a final line end adds no empty line: "a\n\nb\n" gives "a", "",
    // "b", and an empty text gives no lines.
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string ThrownText(const std::function<void()>& action) {
    // Exceptions not derived from std::runtime_error pass through to the caller.
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

}  // namespace testsupport
