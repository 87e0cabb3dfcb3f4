// The platform side of the localization: the table from the identifiers of the user's
// "AppleLanguages" preference ("fr-CA", "zh-Hans") to locale codes, and the user's languages:
// the preference file's first language when it names one, else the languages of the locale
// settings (Platform::LocaleLanguages) that the same table knows, by their whole name or by
// their language letters.
#pragma once

#include <map>
#include <string>

// Filled by InitializeLocaleMap, read in place afterwards.
extern std::map<std::string, std::string> gLocaleMap;

// Fills gLocaleMap on the first call; later calls (from any thread) find it filled.
void InitializeLocaleMap();
