/*
 * Turns a folder domain and type into a path by searching a fixed table. Local rows go through
 * SystemPath directly, while user rows are appended to the effective user's home, which has
 * already been through it. The console user's home comes from the settings and plays no part in
 * the lookup. On failure the output string is left unchanged.
 */
#include "Platform/FolderTable.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "Platform/Settings.h"

namespace Platform {
namespace {

struct FolderRow {
    FolderType type;
    const char* local;  // below the machine's root; nullptr: the domain has no such folder
    const char* user;   // below the user's home
};

// Each row needs a local path: FolderTablePath tests only the user column for nullptr.
const FolderRow kFolders[] = {
    {kApplicationSupportFolder, "/Library/Application Support", "/Library/Application Support"},
    {kApplicationsFolder, "/Applications", "/Applications"},
    {kSharedUserDataFolder, "/Users/Shared", nullptr},
    {kUtilitiesFolder, "/Applications/Utilities", nullptr},
    {kFontsFolder, "/Library/Fonts", "/Library/Fonts"},
    {kDomainLibraryFolder, "/Library", "/Library"},
    {kScriptingAdditionsFolder, "/Library/ScriptingAdditions", "/Library/ScriptingAdditions"},
    {kInternetPlugInFolder, "/Library/Internet Plug-Ins", "/Library/Internet Plug-Ins"},
    {kColorSyncProfilesFolder, "/Library/ColorSync/Profiles", "/Library/ColorSync/Profiles"},
    {kPreferencesFolder, "/Library/Preferences", "/Library/Preferences"},
};

}  // namespace

bool CurrentUserHome(std::string& home) {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // The entry's strings lie in buffer, so the home is copied out before returning; found stays
    // null on an error or a missing entry.
    getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return false;
    // Trailing slashes go, but a lone "/" stays: "/home/a//" becomes "/home/a".
    std::string text = found->pw_dir;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    home = SystemPath(text);
    return true;
}

bool ConsoleUserHome(std::string& home) {
    const Settings& settings = GetSettings();
    if (!settings.hasConsoleUser) return false;
    home = SystemPath("/Users/" + settings.consoleUser);
    return true;
}

bool FolderTablePath(short domain, FolderType type, std::string& path) {
    for (const FolderRow& row : kFolders) {
        if (row.type != type) continue;
        if (domain == kLocalFolderDomain) {
            path = SystemPath(row.local);
            return true;
        }
        if (domain != kUserFolderDomain || row.user == nullptr) return false;
        std::string home;
        if (!CurrentUserHome(home)) return false;
        // A home of "/" counts as empty, giving "/Library/Fonts" rather than "//Library/Fonts".
        path = (home == "/" ? std::string() : home) + row.user;
        return true;
    }
    return false;
}

}  // namespace Platform
