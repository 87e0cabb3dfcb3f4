#include "Platform/UserPreferences.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "Platform/BoundedFile.h"
#include "Platform/Settings.h"

namespace Platform {

namespace {

const char* const kGlobalPreferencesFile = "/Library/Preferences/.GlobalPreferences.plist";
// Far above any real preferences file; keeps a planted huge file from being read whole.
const std::size_t kMaxPreferencesSize = 4 * 1024 * 1024;

bool FindHomeFolder(std::string& outHome) {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    const Settings& settings = GetSettings();
    if (settings.hasConsoleUser)
        getpwnam_r(settings.consoleUser.c_str(), &entry, buffer.data(), buffer.size(), &found);
    else
        getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return false;
    outHome = found->pw_dir;
    while (outHome.size() > 1 && outHome.back() == '/') outHome.pop_back();
    if (outHome == "/") outHome.clear();
    return true;
}

}  // namespace

bool CopyUserPreferenceValue(const std::string& key, PropertyList& outValue) {
    std::string home;
    if (!FindHomeFolder(home)) return false;
    std::string xml;
    if (ReadBoundedRegularFile(SystemPath(home + kGlobalPreferencesFile), kMaxPreferencesSize, xml) !=
        BoundedReadResult::kRead)
        return false;
    PropertyList preferences;
    if (!ParsePropertyListXML(xml, preferences) || !preferences.IsDictionary()) return false;
    const PropertyList* value = preferences.Find(key);
    if (value == nullptr) return false;
    outValue = *value;
    return true;
}

}  // namespace Platform
