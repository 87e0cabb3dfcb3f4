// The platform side of the localization: the table from the identifiers of the user's
// "AppleLanguages" preference ("fr-CA", "zh-Hans") to locale codes, and the user's language:
// the preference file's first language when it names one, else the first language of the
// locale settings (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) that the same table knows, by its whole
// name or by its language letters; "en_US" when neither gives one.
#pragma once

#include <map>
#include <string>

// Filled by InitializeLocaleMap, read in place afterwards.
extern std::map<std::string, std::string> gLocaleMap;

// Fills gLocaleMap on the first call; later calls (from any thread) find it filled.
void InitializeLocaleMap();
