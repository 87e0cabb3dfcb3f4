// The global preferences of the user at the console ("<home>/Library/Preferences/
// .GlobalPreferences.plist", the home of PreferencesUserHome in FolderTable.h).
#pragma once

#include <string>

#include "Platform/PropertyList.h"

namespace Platform {

// The value of key in the console user's global preferences; without a console user, those of
// the user the process runs as. False when the user, the file or the key is missing, or the
// file is no regular file, is too large or is not an XML property-list dictionary. The file is
// read as it lies, whatever user the process runs as: no link is followed at its end and no
// user id changes.
bool CopyUserPreferenceValue(const std::string& key, PropertyList& outValue);

}  // namespace Platform
