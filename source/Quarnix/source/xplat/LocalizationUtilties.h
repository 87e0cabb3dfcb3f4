// The program's localization: the console user's locale code, its interface language, the
// string dictionaries read from the patch folder's "resources/main.xml", and language tags.
// Every lookup that finds nothing gives "en_US".
#pragma once

#include <map>
#include <string>

class InstallerEngine;

namespace LocalizationUtilities {

// The console user's locale code from the first entry of their "AppleLanguages" preference;
// "en_US" when it is missing or unknown. Always true.
bool GetUserInterfaceLanguage(std::string& outLanguage);

// The interface language of a locale code ("pt_PT" gives "pt_BR"); "en_US" for an unknown code.
std::string GetUILanguageForLanguage(const std::string& inLanguage);

// Adds the strings of the user's interface language from "<source folder>/resources/main.xml"
// to ioDictionary (which is not emptied). False when the file is missing (ioDictionary is then
// untouched), else what the XML reader answers.
bool GetDictionaryForLanguage(InstallerEngine* inEngine,
                              std::map<std::string, std::string>& ioDictionary);

// One text of the user's interface language by its key; "" when it cannot be found.
std::string GetStringForLanguage(InstallerEngine* inEngine, std::string inKey);

// A language tag ("de", "EN-GB", "fr-CA-x") to a locale code, trying the tag, its first five
// characters, their lower-case form and its first two letters in turn; "en_US" when none fits.
std::string Convert1766ToOrvexLanguage(const std::string& inLanguage);

}  // namespace LocalizationUtilities
