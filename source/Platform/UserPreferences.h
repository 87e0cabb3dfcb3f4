// The preferences of the user at the console: the global preferences file ("<home>/Library/
// Preferences/.GlobalPreferences.plist", in the console user's home of FolderTable.h, else the
// effective user's) and the languages of the locale settings, this platform's own word for them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/PropertyList.h"

namespace Platform {

// The value of key in the console user's global preferences; without a console user, those of
// the user the process runs as. False when the user, the file or the key is missing, or the
// file is no regular file, is too large or is not an XML property-list dictionary. The file is
// read as OpenReadableBy (ReadableByUser.h) reads it on behalf of that user, checked from the
// home down: no link anywhere on its path, nothing on a file system another user mounted, and
// from the home folder on only folders and a file that belong to root or that user and that
// the user could read (a console user without an account here: only what anyone could read).
// No user id changes.
bool CopyUserPreferenceValue(const std::string& key, PropertyList& outValue);

// The languages the locale settings name, most preferred first, by the rule of the C library's
// message catalogues: the locale is the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty, and with none the locale is "C". A locale "C" or "POSIX" (with any codeset or modifier)
// names no language, and LANGUAGE is then not looked at. Otherwise each entry of LANGUAGE (a list
// separated by ':') comes first, then the locale. Each is given without its codeset and modifier
// ("fr_FR.UTF-8@euro" gives "fr_FR"); an empty entry and "C" and "POSIX" in LANGUAGE name none.
// lookup answers a variable's value, or nullptr when it is unset.
std::vector<std::string> LocaleLanguages(const std::function<const char*(const char*)>& lookup);

// LocaleLanguages of this process's environment, read at each call.
std::vector<std::string> PreferredLocaleLanguages();

}  // namespace Platform
