#include "LocalizationUtilitiesMac.h"

#include <vector>

#include "LocaleTables.h"
#include "LocalizationUtilties.h"
#include "Platform/PropertyList.h"
#include "Platform/UserPreferences.h"

std::map<std::string, std::string> gLocaleMap;

namespace {

const char* const kDefaultLanguage = "en_US";
const char* const kAppleLanguagesKey = "AppleLanguages";

// Languages known by their bare two letters only.
const char* const kBareOnlyCodes[] = {"ar_AE", "be_BY", "bg_BG", "ca_ES", "cs_CZ",
                                      "da_DK", "de_DE", "el_GR", "en_US"};

// Languages known by their bare two letters and every regional spelling.
const char* const kBareAndRegionalCodes[] = {
    "es_ES", "fi_FI", "fr_FR", "he_IL", "hi_IN", "hr_HR", "hu_HU", "is_IS", "it_IT", "ja_JP",
    "ko_KR", "lt_LT", "lv_LV", "mk_MK", "nb_NO", "nl_NL", "nn_NO", "no_NO", "pl_PL", "pt_BR",
    "ro_RO", "ru_RU", "sh_YU", "sk_SK", "sl_SI", "sq_AL", "sv_SE", "th_TH", "tr_TR", "uk_UA",
    "vi_VN"};

// Regional variants, known by their regional spellings only.
const char* const kRegionalOnlyCodes[] = {"en_GB", "en_XC", "en_XM", "es_MX",
                                          "es_QM", "fr_XM", "fr_CA", "pt_PT"};

void FillAppleLanguageTable(std::map<std::string, std::string>& table) {
    using namespace LocaleTables;
    const unsigned lowerForms = kLowerHyphen | kCode | kLowerUnderscore;
    const unsigned regionalForms = lowerForms | kUpperHyphen;
    for (const char* code : kBareOnlyCodes) InsertLocaleKeys(table, code, code, kBare);
    for (const char* code : kBareAndRegionalCodes)
        InsertLocaleKeys(table, code, code, kBare | regionalForms);
    for (const char* code : kRegionalOnlyCodes) InsertLocaleKeys(table, code, code, regionalForms);
    InsertLocaleKeys(table, "et_EE", "et_EE", kBare | lowerForms);
    // Chinese comes by region and by script; Hong Kong is read as traditional Chinese.
    InsertLocaleKeys(table, "zh_CN", "zh_CN", kBare | regionalForms);
    table.insert({"zh-Hans", "zh_CN"});
    table.insert({"zh_Hans", "zh_CN"});
    InsertLocaleKeys(table, "zh_HK", "zh_TW", lowerForms);
    InsertLocaleKeys(table, "zh_TW", "zh_TW", lowerForms);
    table.insert({"zh-Hant", "zh_TW"});
    table.insert({"zh_Hant", "zh_TW"});
}

// The locale code for a language of the locale settings ("fr_FR", "de_DE", "pt"): the table's
// entry for the whole name, else for its language letters alone (the table knows "de", not
// "de_DE"). False when the table knows neither.
bool LocaleCodeForLocaleLanguage(const std::string& language, std::string& outCode) {
    auto found = gLocaleMap.find(language);
    if (found == gLocaleMap.end()) found = gLocaleMap.find(language.substr(0, language.find_first_of("_-")));
    if (found == gLocaleMap.end()) return false;
    outCode = found->second;
    return true;
}

}  // namespace

void InitializeLocaleMap() {
    // The runtime's guarded initialisation makes a concurrent first call wait for the fill.
    static const bool sInitialized = [] {
        FillAppleLanguageTable(gLocaleMap);
        return true;
    }();
    (void)sInitialized;
}

namespace LocalizationUtilities {

bool GetUserInterfaceLanguages(std::vector<std::string>& outLanguages) {
    outLanguages.clear();
    Platform::PropertyList languages;
    const bool hasLanguages = Platform::CopyUserPreferenceValue(kAppleLanguagesKey, languages);
    InitializeLocaleMap();
    // A preference file that names a language decides, by its most preferred one only.
    if (hasLanguages && languages.IsArray() && !languages.ArrayItems().empty() &&
        languages.ArrayItems().front().IsString()) {
        const auto found = gLocaleMap.find(languages.ArrayItems().front().StringValue());
        if (found != gLocaleMap.end()) outLanguages.push_back(found->second);
        return true;
    }
    // Otherwise the locale settings, leaving out the languages the table does not know.
    std::string code;
    for (const std::string& language : Platform::PreferredLocaleLanguages())
        if (LocaleCodeForLocaleLanguage(language, code)) outLanguages.push_back(code);
    return true;
}

bool GetUserInterfaceLanguage(std::string& outLanguage) {
    std::vector<std::string> languages;
    GetUserInterfaceLanguages(languages);
    outLanguage = languages.empty() ? kDefaultLanguage : languages.front();
    return true;
}

}  // namespace LocalizationUtilities
