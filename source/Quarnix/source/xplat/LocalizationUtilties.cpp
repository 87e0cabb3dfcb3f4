#include "LocalizationUtilties.h"

#include <cctype>

#include "LocaleTables.h"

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

std::string GetUILanguageForLanguage(const std::string& inLanguage) {
    std::string interfaceLanguage = kDefaultLanguage;
    Lookup(GetOrvexLocaleMap(), inLanguage, interfaceLanguage);
    return interfaceLanguage;
}

bool GetDictionaryForLanguage(InstallerEngine*, std::map<std::string, std::string>&) {
    return false;
}

std::string GetStringForLanguage(InstallerEngine*, std::string) { return ""; }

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
