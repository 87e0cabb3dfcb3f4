// Where the shared folders lie on this platform: folder types of the local and the user domain,
// each a fixed folder under QUARNIX_ROOT (the user domain under the user's home "Library").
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

// The home folder the user domain lies in: "/Users/<name>" of the effective user ("/var/root"
// for root), under QUARNIX_ROOT.
bool CurrentUserHome(std::string& home);

}  // namespace Platform
