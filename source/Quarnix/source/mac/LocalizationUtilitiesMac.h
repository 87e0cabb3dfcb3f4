// The platform side of the localization: the table from the identifiers of the user's
// "AppleLanguages" preference ("fr-CA", "zh-Hans") to locale codes.
#pragma once

#include <map>
#include <string>

// Filled by InitializeLocaleMap, read in place afterwards.
extern std::map<std::string, std::string> gLocaleMap;

// Fills gLocaleMap on the first call; later calls (from any thread) find it filled.
void InitializeLocaleMap();
