/*
 * Turns a symbolic folder key into a path by comparing it with the rows of a fixed table and
 * passing the matching row's domain and folder type to the platform's folder lookup. One further
 * key stands outside the table, because it depends on who is at the console and not on a fixed
 * domain.
 */
#include "FolderResolver.h"

#include "MacUtilsFolder.h"
#include "Platform/FolderTable.h"

namespace FolderResolver {
namespace {

struct KeyRow {
    const char* key;
    short domain;
    Platform::FolderType type;
    const char* appended;  // nullptr: the folder itself
};

// The search takes the first row whose whole key matches, case included, so keys must stay
// distinct. Two keys may share a folder, as "Common" and "SharedApplicationData" do.
const KeyRow kKeys[] = {
    {"OrvexCommon", Platform::kLocalFolderDomain, Platform::kApplicationSupportFolder, "Orvex"},
    {"OrvexProgramFiles", Platform::kLocalFolderDomain, Platform::kApplicationsFolder, nullptr},
    {"Common", Platform::kLocalFolderDomain, Platform::kApplicationSupportFolder, nullptr},
    {"ProgramFiles", Platform::kLocalFolderDomain, Platform::kApplicationsFolder, nullptr},
    {"SharedApplicationData", Platform::kLocalFolderDomain, Platform::kApplicationSupportFolder, nullptr},
    {"SharedDocuments", Platform::kLocalFolderDomain, Platform::kSharedUserDataFolder, nullptr},
    {"Utilities", Platform::kLocalFolderDomain, Platform::kUtilitiesFolder, nullptr},
    {"FontsFolder", Platform::kLocalFolderDomain, Platform::kFontsFolder, nullptr},
    {"Library", Platform::kLocalFolderDomain, Platform::kDomainLibraryFolder, nullptr},
    {"ScriptingAdditions", Platform::kLocalFolderDomain, Platform::kScriptingAdditionsFolder, nullptr},
    {"InternetPlugins", Platform::kLocalFolderDomain, Platform::kInternetPlugInFolder, nullptr},
    {"ColorSyncProfiles", Platform::kLocalFolderDomain, Platform::kColorSyncProfilesFolder, nullptr},
    {"UserInternetPlugins", Platform::kUserFolderDomain, Platform::kInternetPlugInFolder, nullptr},
};

const char kUserPreferencesKey[] = "UserPreferences";

// The path is completed in a local and assigned last, so a failed lookup leaves folder untouched.
bool FindFolder(short domain, Platform::FolderType type, const char* appended, FileSystemPath& folder) {
    std::string found;
    if (!MacUtils::StdStringFindFolder(domain, type, true, found)) return false;
    FileSystemPath path(found);
    if (appended != nullptr) path.AppendUTF8Segment(appended);
    folder = path;
    return true;
}

}  // namespace

bool ExpandPathKey(const std::string& key, FileSystemPath& folder) {
    for (const KeyRow& row : kKeys)
        if (key == row.key) return FindFolder(row.domain, row.type, row.appended, folder);
    if (key != kUserPreferencesKey) return false;
    // The preferences of the user at the console, even when another user runs the program.
    std::string home;
    // Without a console user's home, the lookup in the user domain answers instead, and its
    // failure becomes the result.
    if (!Platform::ConsoleUserHome(home))
        return FindFolder(Platform::kUserFolderDomain, Platform::kPreferencesFolder, nullptr, folder);
    // Composed from the home without a folder lookup: /Users/ann gives
    // /Users/ann/Library/Preferences.
    FileSystemPath path(home);
    path.AppendUTF8Segment("Library").AppendUTF8Segment("Preferences");
    folder = path;
    return true;
}

}  // namespace FolderResolver
