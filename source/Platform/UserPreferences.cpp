#include "Platform/UserPreferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "Platform/Settings.h"

namespace Platform {

namespace {

const char* const kGlobalPreferencesFile = "/Library/Preferences/.GlobalPreferences.plist";
// Far above any real preferences file; keeps a planted huge file from being read whole.
const off_t kMaxPreferencesSize = 4 * 1024 * 1024;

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

// The whole file, when it is a regular file (not reached through a final link) of bounded
// size. Opened without blocking so that a FIFO in its place cannot hold the run.
bool ReadBoundedRegularFile(const std::string& path, std::string& outText) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              status.st_size <= kMaxPreferencesSize;
    std::string text;
    char chunk[8192];
    while (ok) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0) {
            ok = false;
        } else if (count == 0) {
            break;
        } else {
            text.append(chunk, static_cast<size_t>(count));
            ok = text.size() <= static_cast<size_t>(kMaxPreferencesSize);
        }
    }
    close(fd);
    if (ok) outText.swap(text);
    return ok;
}

}  // namespace

bool CopyUserPreferenceValue(const std::string& key, PropertyList& outValue) {
    std::string home;
    if (!FindHomeFolder(home)) return false;
    std::string xml;
    if (!ReadBoundedRegularFile(SystemPath(home + kGlobalPreferencesFile), xml)) return false;
    PropertyList preferences;
    if (!ParsePropertyListXML(xml, preferences) || !preferences.IsDictionary()) return false;
    const PropertyList* value = preferences.Find(key);
    if (value == nullptr) return false;
    outValue = *value;
    return true;
}

}  // namespace Platform
