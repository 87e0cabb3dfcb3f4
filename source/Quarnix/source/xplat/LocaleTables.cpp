/*
 * Expands fixed rows of locale codes into two lookup tables that the caller owns. For the
 * conversion table, InsertLocaleKeys turns each code into several spellings that lead to one
 * locale code. For the locale map, the codes are entered as they stand and lead to an interface
 * language. Both are filled with insert, which never replaces a key, so the first row to claim a
 * key wins.
 */
#include "LocaleTables.h"

#include <cctype>
#include <initializer_list>

namespace LocaleTables {

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 0x7F can have.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Codes that stand for their language as a whole: their bare two letters are keys too.
const char* const kConversionCodesWithBareKey[] = {
    "ar_AE", "be_BY", "bg_BG", "ca_ES", "cs_CZ", "da_DK", "de_DE", "el_GR", "en_US", "es_ES",
    "et_EE", "fi_FI", "fr_FR", "he_IL", "hi_IN", "hr_HR", "hu_HU", "is_IS", "it_IT", "ja_JP",
    "ko_KR", "lt_LT", "lv_LV", "mk_MK", "nb_NO", "nl_NL", "nn_NO", "no_NO", "pl_PL", "pt_BR",
    "ro_RO", "ru_RU", "sh_YU", "sk_SK", "sl_SI", "sq_AL", "sv_SE", "th_TH", "tr_TR", "uk_UA",
    "vi_VN", "zh_CN"};

// These get no bare key because their two letters already belong to a code above: "fr" leads to
// fr_FR, while fr_CA needs its region spelled out.
const char* const kConversionRegionalCodes[] = {"en_GB", "en_XC", "en_XM", "es_MX",
                                                "es_QM", "fr_XM", "fr_CA"};

// An initializer_list does not own its elements. The arrays behind these lists last as long as
// kLocaleMapRows, which has static lifetime.
struct InterfaceLanguageRows {
    const char* interfaceLanguage;
    std::initializer_list<const char*> localeCodes;
};

// List a code under one interface language only: a second entry would be dropped silently by
// insert.
const InterfaceLanguageRows kLocaleMapRows[] = {
    {"ar_AE", {"ar_AE", "ar_SA"}},
    {"cs_CZ", {"cs_CZ"}},
    {"da_DK", {"da_DK"}},
    {"de_DE", {"de_DE"}},
    {"el_GR", {"el_GR"}},
    {"en_US", {"en_US", "en_GB", "en_XC", "en_XM", "az_AZ", "be_BY", "bg_BG", "ca_ES", "et_EE",
               "hi_IN", "hr_HR", "is_IS", "lt_LT", "lv_LV", "mk_MK", "sh_YU", "sk_SK", "sl_SI",
               "sq_AL", "th_TH", "vi_VN"}},
    {"es_ES", {"es_ES", "es_MX", "es_QM"}},
    {"fi_FI", {"fi_FI"}},
    {"fr_FR", {"fr_FR", "fr_XM", "fr_CA"}},
    {"he_IL", {"he_IL"}},
    {"hu_HU", {"hu_HU"}},
    {"it_IT", {"it_IT"}},
    {"ja_JP", {"ja_JP"}},
    {"ko_KR", {"ko_KR"}},
    {"nb_NO", {"nb_NO", "nn_NO", "no_NO"}},
    {"nl_NL", {"nl_NL"}},
    {"pl_PL", {"pl_PL"}},
    {"pt_BR", {"pt_BR", "pt_PT"}},
    {"ro_RO", {"ro_RO"}},
    {"ru_RU", {"ru_RU"}},
    {"sv_SE", {"sv_SE"}},
    {"tr_TR", {"tr_TR"}},
    {"uk_UA", {"uk_UA"}},
    {"zh_CN", {"zh_CN"}},
    {"zh_TW", {"zh_TW", "zh_HK"}},
};

}  // namespace

void InsertLocaleKeys(Table& table, const std::string& keyCode, const std::string& valueCode,
                      unsigned forms) {
    // keyCode must be two letters, one separator and a region: "en_GB" splits into "en" and "GB".
    // With fewer than three characters the substr(3) below throws.
    const std::string language = keyCode.substr(0, 2);
    const std::string region = keyCode.substr(3);
    if (forms & kBare) table.insert({language, valueCode});
    if (forms & kLowerHyphen) table.insert({language + "-" + Lower(region), valueCode});
    if (forms & kCode) table.insert({keyCode, valueCode});
    if (forms & kLowerUnderscore) table.insert({language + "_" + Lower(region), valueCode});
    if (forms & kUpperHyphen) table.insert({language + "-" + region, valueCode});
}

void FillConversionTable(Table& table) {
    // Hyphenated keys exist only with a lower-case region. Convert1766ToOrvexLanguage still
    // resolves "en-GB", because it retries in lower case and finds "en-gb".
    const unsigned regionalForms = kLowerHyphen | kCode | kLowerUnderscore;
    for (const char* code : kConversionCodesWithBareKey)
        InsertLocaleKeys(table, code, code, kBare | regionalForms);
    for (const char* code : kConversionRegionalCodes)
        InsertLocaleKeys(table, code, code, regionalForms);
    // Hong Kong is read as traditional Chinese.
    InsertLocaleKeys(table, "zh_TW", "zh_TW", regionalForms);
    // Without these keys "zh-hk" would be cut to "zh" by Convert1766ToOrvexLanguage and come out
    // as zh_CN.
    InsertLocaleKeys(table, "zh_HK", "zh_TW", regionalForms);
}

void FillLocaleMap(Table& table) {
    // The rows are grouped by interface language but keyed the other way round: "pt_PT" becomes a
    // key with the value "pt_BR".
    for (const InterfaceLanguageRows& rows : kLocaleMapRows)
        for (const char* code : rows.localeCodes) table.insert({code, rows.interfaceLanguage});
}

}  // namespace LocaleTables
