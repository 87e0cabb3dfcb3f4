/*
 * Stateless helpers that test, trim and cut byte strings; paths are handled as text, without a
 * look at the file system.
 */
#include "Platform/TextHelpers.h"

namespace Platform {

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test comes first, since the subtraction would wrap for a tail longer than the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string FolderOfPath(const std::string& path) {
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
    std::string::size_type slash = path.rfind('/', end);
    if (slash == std::string::npos) return std::string();
    // Skips the whole run of slashes before the last component: in "/a//b/" end is 4, slash 3 and
    // keep 1, which gives "/a".
    std::string::size_type keep = path.find_last_not_of('/', slash);
    return keep == std::string::npos ? std::string("/") : path.substr(0, keep + 1);
}

std::vector<std::string> PathComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type at = 0;
    while (at < path.size()) {
        std::string::size_type end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string CutShort(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte dropped, and it exists because the text is longer than maxBytes.
    // "aé" cut at 2 falls on the second byte of "é", steps back to 1 and gives "a...". The dots
    // come on top of maxBytes.
    std::size_t end = maxBytes;
    // Back to the first byte of the character the cut falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

std::string TextFor(const std::map<std::string, std::string>& dictionary, const std::string& key) {
    std::map<std::string, std::string>::const_iterator found = dictionary.find(key);
    return found == dictionary.end() ? std::string() : found->second;
}

}  // namespace Platform
