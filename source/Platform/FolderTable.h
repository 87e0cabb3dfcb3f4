// Where the shared folders lie on this platform: folder types of the local and the user domain,
// each a fixed folder under QUARNIX_ROOT (the user domain under the user's home "Library"), and
// the homes of the users whose folders count.
#pragma once

#include <string>

namespace Platform {

// Folder domains.
enum : short {
    kLocalFolderDomain = -32765,  // the machine's folders
    kUserFolderDomain = -32763,   // the current user's folders
};

// A folder type: four characters, the first in the most significant byte.
typedef unsigned int FolderType;

constexpr FolderType MakeFolderType(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    return (FolderType(a) << 24) | (FolderType(b) << 16) | (FolderType(c) << 8) | FolderType(d);
}

constexpr FolderType kApplicationSupportFolder = MakeFolderType('a', 's', 'u', 'p');
constexpr FolderType kApplicationsFolder = MakeFolderType('a', 'p', 'p', 's');
constexpr FolderType kSharedUserDataFolder = MakeFolderType('s', 'd', 'a', 't');
constexpr FolderType kUtilitiesFolder = MakeFolderType('u', 't', 'i', ' ');
constexpr FolderType kFontsFolder = MakeFolderType('f', 'o', 'n', 't');
constexpr FolderType kDomainLibraryFolder = MakeFolderType('d', 'l', 'i', 'b');
constexpr FolderType kScriptingAdditionsFolder = MakeFolderType(0xA9, 's', 'c', 'r');
constexpr FolderType kInternetPlugInFolder = MakeFolderType(0xBA, 'n', 'e', 't');
constexpr FolderType kColorSyncProfilesFolder = MakeFolderType('p', 'r', 'o', 'f');
constexpr FolderType kPreferencesFolder = MakeFolderType('p', 'r', 'e', 'f');

// The path of a folder type in a domain (the folder need not exist). False for a type the
// domain lacks, an unknown domain, or a user domain whose user cannot be found.
bool FolderTablePath(short domain, FolderType type, std::string& path);

// The home folder the user domain lies in: the effective user's home from its account entry,
// under QUARNIX_ROOT. False when the account entry or its home cannot be found.
bool CurrentUserHome(std::string& home);

// The home of the user logged in at the console (QUARNIX_CONSOLE_USER, else SUDO_USER):
// "/Users/<name>" under QUARNIX_ROOT, whether or not the user has an account entry here and
// whether or not the folder exists. It is the one home of that user: the "UserPreferences"
// folder key and the language preference both lie in it. False when no console user is named.
bool ConsoleUserHome(std::string& home);

}  // namespace Platform
