#include "Platform/MountTable.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Platform {
namespace {

// mountinfo writes a blank, tab, line end and backslash inside a field as three octal digits.
std::string Unescape(const std::string& field) {
    std::string text;
    for (std::string::size_type i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

bool Holds(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") return true;
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> words;
        std::string word;
        while (fields >> word) words.push_back(word);
        std::vector<std::string>::size_type separator = 6;
        while (separator < words.size() && words[separator] != "-") ++separator;
        if (separator + 2 >= words.size()) continue;
        MountEntry entry;
        entry.mountPoint = Unescape(words[4]);
        entry.type = Unescape(words[separator + 1]);
        entry.source = Unescape(words[separator + 2]);
        entry.id = std::strtoull(words[0].c_str(), nullptr, 10);
        entry.device = words[2];
        if (separator + 3 < words.size()) entry.superOptions = Unescape(words[separator + 3]);
        if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') continue;
        entries.push_back(entry);
    }
    return entries;
}

bool ReadMountTable(std::vector<MountEntry>& entries) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    entries = ParseMountInfo(text.str());
    return !entries.empty();
}

bool FindMountHolding(const std::vector<MountEntry>& entries, const std::string& path, MountEntry& entry) {
    const MountEntry* best = nullptr;
    for (const MountEntry& candidate : entries) {
        if (!Holds(candidate.mountPoint, path)) continue;
        if (best == nullptr || candidate.mountPoint.size() >= best->mountPoint.size()) best = &candidate;
    }
    if (best == nullptr) return false;
    entry = *best;
    return true;
}

bool FindMountAt(const std::vector<MountEntry>& entries, const std::string& mountPoint, MountEntry& entry) {
    const MountEntry* found = nullptr;
    for (const MountEntry& candidate : entries)
        if (candidate.mountPoint == mountPoint) found = &candidate;
    if (found == nullptr) return false;
    entry = *found;
    return true;
}

}  // namespace Platform
