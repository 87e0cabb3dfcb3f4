/*
 * Loads and saves XML property lists and reads the two codes in a bundle's PkgInfo. Both kinds of
 * reading take the whole file into memory first, and results reach the caller only once everything
 * has succeeded. Saving formats the list before it touches the disk, then goes through a temporary
 * file that is renamed into place.
 */
#include "MacUtilsPropertyList.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace MacUtils {
namespace {

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream contents;
    contents << in.rdbuf();
    // Only a read error counts as failure; an empty file gives empty text and true, leaving its
    // rejection to the caller.
    if (in.bad()) return false;
    text = contents.str();
    return true;
}

bool ReadList(const std::string& path, Platform::PropertyList& list) {
    std::string xml;
    return ReadWholeFile(path, xml) && Platform::ParsePropertyListXML(xml, list);
}

// write may take fewer bytes than offered, so the loop continues from where the last call stopped.
bool WriteAll(int fd, const std::string& text) {
    const char* bytes = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = write(fd, bytes, left);
        if (written <= 0) return false;
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// The first byte ends up highest: "APPL" gives 0x4150504C. The cast keeps a byte of 0x80 or more
// from being sign-extended over the others.
unsigned int FourCharacters(const char* bytes) {
    unsigned int code = 0;
    for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(bytes[i]);
    return code;
}

}  // namespace

bool ReadPropertyListFile(const std::string& path, std::shared_ptr<Platform::PropertyList>& list) {
    // Parsing into a new object leaves the caller's list, and anyone else sharing it, unaffected
    // by a failure.
    std::shared_ptr<Platform::PropertyList> read(new Platform::PropertyList);
    if (!ReadList(path, *read)) return false;
    list = read;
    return true;
}

bool ReadPropertyListFile(const std::string& path, std::shared_ptr<const Platform::PropertyList>& list) {
    std::shared_ptr<Platform::PropertyList> read(new Platform::PropertyList);
    if (!ReadList(path, *read)) return false;
    list = read;
    return true;
}

bool WritePropertyListFile(const std::string& path, const Platform::PropertyList& list) {
    std::string xml;
    if (path.empty() || !Platform::FormatPropertyListXML(list, xml)) return false;
    // Written beside the file and renamed over it, so a failed write leaves the old file whole.
    std::vector<char> temporary(path.begin(), path.end());
    // mkstemp overwrites the six X's in place, hence the writable, NUL-terminated buffer.
    const std::string suffix = ".XXXXXX";
    temporary.insert(temporary.end(), suffix.begin(), suffix.end());
    temporary.push_back('\0');
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    struct stat existing;
    // mkstemp makes the file private to its owner, so the old file's permission bits are carried
    // over, or 0644 used for a new one.
    mode_t mode = stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    bool ok = WriteAll(fd, xml) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // close comes first in the condition so that it runs even after an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.data(), path.c_str()) == 0) return true;
    unlink(temporary.data());
    return false;
}

bool GetPackageInfo(const std::string& path, unsigned int& packageType, unsigned int& packageCreator) {
    std::string text;
    if (!ReadWholeFile(path + "/Contents/PkgInfo", text) || text.size() < 8) return false;
    packageType = FourCharacters(text.data());
    packageCreator = FourCharacters(text.data() + 4);
    return true;
}

}  // namespace MacUtils
