#include "LocalizationUtilties.h"

#include <cctype>
#include <memory>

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

// A reader on the run's "resources/main.xml" and the user's interface language; false when the
// file is missing.
bool OpenStringFile(InstallerEngine* inEngine, std::unique_ptr<XMLParser>& outParser,
                    std::string& outInterfaceLanguage) {
    FileSystemPath stringFile(inEngine->mSourceFolder);
    stringFile.AppendUTF8Segment("resources").AppendUTF8Segment("main.xml");
    std::string userLanguage;
    if (!GetUserInterfaceLanguage(userLanguage)) return false;
    if (!FileSystemUtils::Exists(stringFile)) return false;
    outParser.reset(new XMLParserNative(stringFile.AsNative()));
    outInterfaceLanguage = GetUILanguageForLanguage(userLanguage);
    return true;
}

}  // namespace

std::string GetUILanguageForLanguage(const std::string& inLanguage) {
    std::string interfaceLanguage = kDefaultLanguage;
    Lookup(GetOrvexLocaleMap(), inLanguage, interfaceLanguage);
    return interfaceLanguage;
}

bool GetDictionaryForLanguage(InstallerEngine* inEngine,
                              std::map<std::string, std::string>& ioDictionary) {
    std::unique_ptr<XMLParser> parser;
    std::string interfaceLanguage;
    if (!OpenStringFile(inEngine, parser, interfaceLanguage)) return false;
    return parser->FetchLanguageStrings(ioDictionary, interfaceLanguage);
}

std::string GetStringForLanguage(InstallerEngine* inEngine, std::string inKey) {
    std::unique_ptr<XMLParser> parser;
    std::string interfaceLanguage;
    if (!OpenStringFile(inEngine, parser, interfaceLanguage)) return "";
    std::map<std::string, std::string> dictionary;
    if (!parser->FetchLanguageStrings(dictionary, interfaceLanguage)) return "";
    const auto found = dictionary.find(inKey);
    return found == dictionary.end() ? std::string() : found->second;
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
