#include "Platform/UserPreferences.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/BoundedFile.h"
#include "Platform/FolderTable.h"
#include "Platform/ReadableByUser.h"
#include "Platform/Settings.h"

namespace Platform {

namespace {

const char* const kGlobalPreferencesFile = "/Library/Preferences/.GlobalPreferences.plist";
// Far above any real preferences file; keeps a planted huge file from being read whole.
const std::size_t kMaxPreferencesSize = 4 * 1024 * 1024;

// A locale name's language and region, "" for one that names no language ("", "C", "POSIX").
std::string LanguageOfLocale(const std::string& locale) {
    const std::string language = locale.substr(0, locale.find_first_of(".@"));
    return language == "C" || language == "POSIX" ? std::string() : language;
}

}  // namespace

bool CopyUserPreferenceValue(const std::string& key, PropertyList& outValue) {
    // The console user's file is read on that user's behalf: only what that user could read
    // from the home down, so that root never reads for them through a link or a folder of theirs
    // a file they could not read.
    std::string home;
    UserIdentity reader;
    if (ConsoleUserHome(home)) {
        reader = AccountIdentity(GetSettings().consoleUser);
    } else if (CurrentUserHome(home)) {
        reader = OwnIdentity();
    } else {
        return false;
    }
    ReadableMounts mounts;
    const int fd = OpenReadableBy((home == "/" ? std::string() : home) + kGlobalPreferencesFile, home, reader, mounts);
    if (fd < 0) return false;
    std::string xml;
    const BoundedReadResult read = ReadBoundedOpenFile(fd, kMaxPreferencesSize, xml);
    close(fd);
    if (read != BoundedReadResult::kRead) return false;
    PropertyList preferences;
    if (!ParsePropertyListXML(xml, preferences) || !preferences.IsDictionary()) return false;
    const PropertyList* value = preferences.Find(key);
    if (value == nullptr) return false;
    outValue = *value;
    return true;
}

std::vector<std::string> LocaleLanguages(const std::function<const char*(const char*)>& lookup) {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // The C locale asks for the program's own texts, whatever LANGUAGE says.
    const std::string localeLanguage = LanguageOfLocale(locale);
    if (localeLanguage.empty()) return {};

    std::vector<std::string> languages;
    if (const char* list = lookup("LANGUAGE")) {
        const std::string text = list;
        for (std::string::size_type start = 0; start <= text.size();) {
            const std::string::size_type end = std::min(text.find(':', start), text.size());
            const std::string language = LanguageOfLocale(text.substr(start, end - start));
            if (!language.empty()) languages.push_back(language);
            start = end + 1;
        }
    }
    languages.push_back(localeLanguage);
    return languages;
}

std::vector<std::string> PreferredLocaleLanguages() {
    return LocaleLanguages([](const char* name) { return std::getenv(name); });
}

}  // namespace Platform
