#include "Platform/UserPreferences.h"

#include "Platform/BoundedFile.h"
#include "Platform/FolderTable.h"

namespace Platform {

namespace {

const char* const kGlobalPreferencesFile = "/Library/Preferences/.GlobalPreferences.plist";
// Far above any real preferences file; keeps a planted huge file from being read whole.
const std::size_t kMaxPreferencesSize = 4 * 1024 * 1024;

}  // namespace

bool CopyUserPreferenceValue(const std::string& key, PropertyList& outValue) {
    std::string home;
    if (!PreferencesUserHome(home)) return false;
    if (home == "/") home.clear();
    std::string xml;
    if (ReadBoundedRegularFile(home + kGlobalPreferencesFile, kMaxPreferencesSize, xml) != BoundedReadResult::kRead)
        return false;
    PropertyList preferences;
    if (!ParsePropertyListXML(xml, preferences) || !preferences.IsDictionary()) return false;
    const PropertyList* value = preferences.Find(key);
    if (value == nullptr) return false;
    outValue = *value;
    return true;
}

}  // namespace Platform
