#include "LocalizationUtilties.h"

#include <cctype>
#include <memory>
#include <set>
#include <vector>

#include "FileSystemPath.h"
#include "FileSystemUtils.h"
#include "InstallerEngine.h"
#include "LocaleTables.h"
#include "XMLParserNative.h"

namespace {

const char* const kDefaultLanguage = "en_US";

// Each accessor hands out its own copy, so a caller may change it freely.
LocaleTables::Table GetOrvexLanguageConversionTable() {
    static const LocaleTables::Table sTable = [] {
        LocaleTables::Table table;
        LocaleTables::FillConversionTable(table);
        return table;
    }();
    return sTable;
}

LocaleTables::Table GetOrvexLocaleMap() {
    static const LocaleTables::Table sTable = [] {
        LocaleTables::Table table;
        LocaleTables::FillLocaleMap(table);
        return table;
    }();
    return sTable;
}

bool Lookup(const LocaleTables::Table& table, const std::string& key, std::string& outValue) {
    const auto found = table.find(key);
    if (found == table.end()) return false;
    outValue = found->second;
    return true;
}

}  // namespace

namespace LocalizationUtilities {

namespace {

typedef std::map<std::string, std::string> Dictionary;

// The texts of "<source folder>/resources/main.xml" in English and, over them, in the first of
// the user's interface languages the file holds texts for. False when the file is missing or
// holds texts in neither.
bool ReadUserTexts(InstallerEngine* inEngine, Dictionary& outTexts) {
    FileSystemPath stringFile(inEngine->mSourceFolder);
    stringFile.AppendUTF8Segment("resources").AppendUTF8Segment("main.xml");
    std::vector<std::string> userLanguages;
    if (!GetUserInterfaceLanguages(userLanguages)) return false;
    if (!FileSystemUtils::Exists(stringFile)) return false;
    std::unique_ptr<XMLParser> parser(new XMLParserNative(stringFile.AsNative()));

    std::string language = kDefaultLanguage;
    Dictionary defaults;
    // The reader answers false for a language the file has no element of.
    const bool haveDefaults = parser->FetchLanguageStrings(defaults, language);
    Dictionary chosen;
    // Each interface language is looked for once, however long the user's list.
    std::set<std::string> tried;
    for (const std::string& userLanguage : userLanguages) {
        language = GetUILanguageForLanguage(userLanguage);
        if (language == kDefaultLanguage) break;
        if (!tried.insert(language).second) continue;
        if (parser->FetchLanguageStrings(chosen, language) && !chosen.empty()) break;
        chosen.clear();
    }
    if (!haveDefaults && chosen.empty()) return false;
    if (haveDefaults) outTexts = defaults;
    for (const auto& text : chosen) outTexts[text.first] = text.second;
    return true;
}

}  // namespace

std::string GetUILanguageForLanguage(const std::string& inLanguage) {
    std::string interfaceLanguage = kDefaultLanguage;
    Lookup(GetOrvexLocaleMap(), inLanguage, interfaceLanguage);
    return interfaceLanguage;
}

bool GetDictionaryForLanguage(InstallerEngine* inEngine, Dictionary& ioDictionary) {
    Dictionary texts;
    if (!ReadUserTexts(inEngine, texts)) return false;
    for (const auto& text : texts) ioDictionary[text.first] = text.second;
    return true;
}

std::string GetStringForLanguage(InstallerEngine* inEngine, std::string inKey) {
    Dictionary texts;
    if (!ReadUserTexts(inEngine, texts)) return "";
    const auto found = texts.find(inKey);
    return found == texts.end() ? std::string() : found->second;
}

std::string Convert1766ToOrvexLanguage(const std::string& inLanguage) {
    const LocaleTables::Table table = GetOrvexLanguageConversionTable();
    std::string code = kDefaultLanguage;
    std::string tag = inLanguage;
    if (Lookup(table, tag, code)) return code;
    if (tag.size() > 5) {
        tag.resize(5);
        if (Lookup(table, tag, code)) return code;
    }
    for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (Lookup(table, tag, code)) return code;
    if (tag.size() > 2) {
        tag.resize(2);
        if (Lookup(table, tag, code)) return code;
    }
    return code;
}

}  // namespace LocalizationUtilities
