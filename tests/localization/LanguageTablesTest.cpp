// The fixed language tables: their sizes, the rows at their edges and the lookups built on them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LocaleTables.h"
#include "LocalizationUtilitiesMac.h"
#include "LocalizationUtilties.h"

namespace {

using Table = LocaleTables::Table;

Table ConversionTable() {
    Table table;
    LocaleTables::FillConversionTable(table);
    return table;
}

Table LocaleMap() {
    Table table;
    LocaleTables::FillLocaleMap(table);
    return table;
}

// Rows that share a value collapse into one entry, so the size of the result counts distinct
// codes, not rows.
std::set<std::string> Values(const Table& table) {
    std::set<std::string> values;
    for (const auto& row : table) values.insert(row.second);
    return values;
}

// Every row given is present with its value; every key listed as absent is no key.
void ExpectRows(const Table& table, const std::vector<std::pair<std::string, std::string>>& rows,
                const std::vector<std::string>& absentKeys) {
    for (const auto& row : rows) {
        const auto found = table.find(row.first);
        // Reading found->second at the end iterator would be undefined, so a missing key ends this
        // helper; later rows and the absent keys then go unchecked, while the calling test carries
        // on.
        ASSERT_NE(table.end(), found) << row.first;
        EXPECT_EQ(row.second, found->second) << row.first;
    }
    for (const std::string& key : absentKeys) EXPECT_EQ(0u, table.count(key)) << key;
}

const std::set<std::string> kInterfaceLanguages = {
    "ar_AE", "cs_CZ", "da_DK", "de_DE", "el_GR", "en_US", "es_ES", "fi_FI", "fr_FR",
    "he_IL", "hu_HU", "it_IT", "ja_JP", "ko_KR", "nb_NO", "nl_NL", "pl_PL", "pt_BR",
    "ro_RO", "ru_RU", "sv_SE", "tr_TR", "uk_UA", "zh_CN", "zh_TW"};

TEST(LanguageTables, LocaleMapHoldsTheLocaleCodesOfTheInterfaceLanguages) {
    const Table localeMap = LocaleMap();
    // 54 codes fold onto 25 languages: 25 rows map a language to itself, and the other 29 lead to
    // one of them, as nn_NO to nb_NO or az_AZ to en_US.
    EXPECT_EQ(54u, localeMap.size());
    EXPECT_EQ(kInterfaceLanguages, Values(localeMap));
    // A language maps to itself, so looking a result up again changes nothing; at() throws and
    // fails the test when the row is missing.
    for (const std::string& language : kInterfaceLanguages)
        EXPECT_EQ(language, localeMap.at(language));
    ExpectRows(localeMap,
               {{"pt_PT", "pt_BR"}, {"nn_NO", "nb_NO"}, {"no_NO", "nb_NO"}, {"zh_HK", "zh_TW"},
                {"ar_SA", "ar_AE"}, {"fr_CA", "fr_FR"}, {"az_AZ", "en_US"}, {"es_QM", "es_ES"},
                {"en_XC", "en_US"}, {"fr_XM", "fr_FR"}, {"vi_VN", "en_US"}},
               {"en", "de", "pt-PT", "fr-ca", "EN_US"});
}

TEST(LanguageTables, ConversionTableTurnsTagsIntoKnownLocaleCodes) {
    const Table conversion = ConversionTable();
    const Table localeMap = LocaleMap();
    EXPECT_EQ(195u, conversion.size());
    EXPECT_EQ(50u, Values(conversion).size());
    // The two tables chain: a result of the conversion must be a key of the locale map, as nn
    // gives nn_NO, which in turn gives nb_NO.
    for (const std::string& code : Values(conversion)) EXPECT_EQ(1u, localeMap.count(code)) << code;
    // Lookups are exact: en-gb is a row but en-US is not, so a mixed-case tag can miss unless its
    // case is folded first.
    ExpectRows(conversion,
               {{"de", "de_DE"}, {"de-de", "de_DE"}, {"de_DE", "de_DE"}, {"de_de", "de_DE"},
                {"en", "en_US"}, {"nb", "nb_NO"}, {"nn", "nn_NO"}, {"no", "no_NO"},
                {"pt", "pt_BR"}, {"zh", "zh_CN"}, {"zh-tw", "zh_TW"}, {"zh_TW", "zh_TW"},
                {"zh_tw", "zh_TW"}, {"zh-hk", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_hk", "zh_TW"},
                {"en-gb", "en_GB"}, {"fr_CA", "fr_CA"}, {"es_qm", "es_QM"}, {"en-xc", "en_XC"}},
               {"zh-Hant", "zh-Hans", "pt-pt", "pt_PT", "EN-US", "fr-FR", "en-US",
                "tw", "ar_SA", "az_AZ"});
    EXPECT_EQ(0u, Values(conversion).count("zh_HK"));
    EXPECT_EQ(0u, Values(conversion).count("pt_PT"));
}

TEST(LanguageTables, AppleLanguageTableIsFilledOnceWhoeverCallsFirst) {
    std::vector<std::thread> threads;
    // Eight threads race for the first fill. They are joined before gLocaleMap is read, because
    // reading a map while another thread inserts is a data race.
    for (int i = 0; i < 8; ++i) threads.emplace_back(InitializeLocaleMap);
    for (std::thread& thread : threads) thread.join();
    InitializeLocaleMap();
    EXPECT_EQ(215u, gLocaleMap.size());

    const std::set<std::string> codes = Values(gLocaleMap);
    // These 51 codes and the three that never occur, ar_SA, az_AZ and zh_HK, make up the 54 keys
    // of the locale map.
    EXPECT_EQ(51u, codes.size());
    const Table localeMap = LocaleMap();
    for (const std::string& code : codes) EXPECT_EQ(1u, localeMap.count(code)) << code;
    EXPECT_EQ(1u, codes.count("pt_PT"));
    for (const char* never : {"ar_SA", "az_AZ", "zh_HK"}) EXPECT_EQ(0u, codes.count(never)) << never;

    // Unlike the conversion table, this one has a zh-Hant row, giving zh_TW, and yields pt_PT. Its
    // keys are irregular: fr-FR is one, de-DE is not.
    ExpectRows(gLocaleMap,
               {{"de", "de_DE"}, {"en", "en_US"}, {"et", "et_EE"}, {"et-ee", "et_EE"},
                {"et_EE", "et_EE"}, {"et_ee", "et_EE"}, {"fr-FR", "fr_FR"}, {"fr-CA", "fr_CA"},
                {"fr", "fr_FR"}, {"pt-PT", "pt_PT"}, {"pt", "pt_BR"}, {"nn", "nn_NO"},
                {"en-GB", "en_GB"}, {"zh", "zh_CN"}, {"zh-CN", "zh_CN"}, {"zh-Hans", "zh_CN"},
                {"zh_Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}, {"zh_Hant", "zh_TW"},
                {"zh_hk", "zh_TW"}, {"zh-hk", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh-tw", "zh_TW"}},
               {"de-DE", "de_DE", "de-de", "en-US", "en_US", "et-EE", "zh-HK", "zh-TW",
                "EN", "pt-pt-x", "French"});
}

TEST(LanguageTables, LanguageTagsConvertWithFallbacks) {
    // Case is ignored, and a tag without a row falls back to its language, then to en_US: zh-Hant
    // takes the zh row and gives zh_CN, while sr ends at en_US. A longer tag keeps its region, as
    // fr-CA-x gives fr_CA.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de", "de_DE"},    {"EN-GB", "en_GB"},   {"fr-CA-x", "fr_CA"}, {"de-AT", "de_DE"},
        {"pt-PT", "pt_BR"}, {"ZH_HK", "zh_TW"},   {"zh-Hant", "zh_CN"}, {"sr", "en_US"},
        {"", "en_US"},      {"e", "en_US"},       {"nn_NO", "nn_NO"},   {"FR", "fr_FR"},
        {"en_GB-oed", "en_GB"}, {"es-419", "es_ES"}, {"\xC3\x89N", "en_US"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, LocalizationUtilities::Convert1766ToOrvexLanguage(c.first)) << c.first;
}

TEST(LanguageTables, LocaleCodesGiveTheirInterfaceLanguage) {
    // This lookup takes exact codes: fr-CA and FR_FR end at en_US, as unknown codes do. A raw tag
    // has to be converted first: fr-CA to fr_CA, then to fr_FR.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en", "en_US"},    {"", "en_US"},      {"fr_CA", "fr_FR"}, {"az_AZ", "en_US"},
        {"zh_HK", "zh_TW"}, {"pt_PT", "pt_BR"}, {"ja_JP", "ja_JP"}, {"fr-CA", "en_US"},
        {"FR_FR", "en_US"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, LocalizationUtilities::GetUILanguageForLanguage(c.first)) << c.first;
}

}  // namespace
