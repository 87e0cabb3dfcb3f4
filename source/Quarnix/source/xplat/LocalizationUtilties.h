// The program's localization: the console user's locale code, its interface language, the
// string dictionaries read from the patch folder's "resources/main.xml", and language tags.
// Every lookup that finds nothing gives "en_US".
#pragma once

#include <map>
#include <string>
#include <vector>

class InstallerEngine;

namespace LocalizationUtilities {

// The console user's locale codes, most preferred first: the first entry of their
// "AppleLanguages" preference when the preference names a language (none when the table does
// not know it), else the languages of the locale settings that the table knows. May be empty.
// Always true.
bool GetUserInterfaceLanguages(std::vector<std::string>& outLanguages);

// The first of GetUserInterfaceLanguages; "en_US" when there is none. Always true.
bool GetUserInterfaceLanguage(std::string& outLanguage);

// The interface language of a locale code ("pt_PT" gives "pt_BR"); "en_US" for an unknown code.
std::string GetUILanguageForLanguage(const std::string& inLanguage);

// Adds the strings of "<source folder>/resources/main.xml" to ioDictionary (which is not
// emptied): those of "en_US", and over them those of the first of the user's interface
// languages that the file holds texts for, so that a language the file lacks, wholly or for one
// string, reads in English rather than not at all. False when the file is missing (ioDictionary
// is then untouched) or the XML reader fails on it.
bool GetDictionaryForLanguage(InstallerEngine* inEngine,
                              std::map<std::string, std::string>& ioDictionary);

// One text of GetDictionaryForLanguage's dictionary by its key; "" when it cannot be found.
std::string GetStringForLanguage(InstallerEngine* inEngine, std::string inKey);

// A language tag ("de", "EN-GB", "fr-CA-x") to a locale code, trying the tag, its first five
// characters, their lower-case form and its first two letters in turn; "en_US" when none fits.
std::string Convert1766ToOrvexLanguage(const std::string& inLanguage);

}  // namespace LocalizationUtilities
