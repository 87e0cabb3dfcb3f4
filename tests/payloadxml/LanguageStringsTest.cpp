/*
 * Checks which strings a language lookup adds to the caller's map and when it answers false. The
 * tests go through Fetch, either on the main.xml fixture or, by way of FetchText, on text written
 * to a temporary file. Several start with an entry already in the map, so that a reader that
 * cleared it or added to it on failure would be caught.
 */
#include <gtest/gtest.h>

#include <memory>

#include "PayloadXmlTestFiles.h"
#include "TestSupport.h"
#include "XMLParserNative.h"

using payloadxmltest::Fixture;

namespace {

typedef std::map<std::string, std::string> StringMap;

// The language is taken by value, so tests can pass a literal while the reader gets a named
// string.
bool Fetch(const std::string& path, std::string language, StringMap& strings) {
    std::unique_ptr<XMLParser> reader(new XMLParserNative(path));
    return reader->FetchLanguageStrings(strings, language);
}

bool FetchText(const std::string& text, const std::string& language, StringMap& strings) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "main.xml", text);
    return Fetch(dir / "main.xml", language, strings);
}

}  // namespace

TEST(LanguageStrings, ReadsOneLanguageLaterDuplicateWins) {
    StringMap english;
    // An element with no text still yields an entry, as locEmpty shows, while locFrenchOnly, which
    // has no English text, is left out altogether.
    ASSERT_TRUE(Fetch(Fixture("main.xml"), "en_US", english));
    StringMap expected = {
        {"locTitle", "Update (later)"},
        {"locBody", "Line one\n  line two with <b>markup</b>"},
        {"locEmpty", ""},
    };
    EXPECT_EQ(english, expected);

    StringMap french;
    ASSERT_TRUE(Fetch(Fixture("main.xml"), "fr_FR", french));
    EXPECT_EQ(french, (StringMap{{"locTitle", "Mise \xC3\xA0 jour"}, {"locFrenchOnly", "Seulement"}}));
}

TEST(LanguageStrings, MapIsAddedToNotEmptied) {
    StringMap strings = {{"locTitle", "old"}, {"zzz", "kept"}};
    ASSERT_TRUE(Fetch(Fixture("main.xml"), "fr_FR", strings));
    EXPECT_EQ(strings["locTitle"], "Mise \xC3\xA0 jour");
    EXPECT_EQ(strings["zzz"], "kept");
}

TEST(LanguageStrings, LanguageNotInTheFileAnswersFalseMapUnchanged) {
    StringMap strings = {{"zzz", "kept"}};
    EXPECT_FALSE(Fetch(Fixture("main.xml"), "de_DE", strings));
    EXPECT_EQ(strings, (StringMap{{"zzz", "kept"}}));
}

TEST(LanguageStrings, LanguageThatIsNoPlainNameMatchesNothing) {
    // Names that would change the query, or that hold a format directive, are refused as they are.
    const char* languages[] = {"%s", "%@", "%n%n%n", "a/b", "x y", "", "1en", "-en", ".en", "en_US]",
                               "en_US | /Localization", "*", "..", "en:US", "en_US\n", "en_US[1]",
                               "../String/en_US", "en_US or 1"};
    for (const char* language : languages) {
        StringMap strings = {{"zzz", "kept"}};
        // The fixture does hold en_US strings, so a name such as "*" or "en_US or 1" could match
        // some of them if it reached the query as written.
        EXPECT_FALSE(Fetch(Fixture("main.xml"), language, strings)) << language;
        EXPECT_EQ(strings, (StringMap{{"zzz", "kept"}})) << language;
    }
}

TEST(LanguageStrings, PlainNamesWithDotsAndDashesAreQueried) {
    StringMap strings;
    // Digits, dots and dashes are accepted after the first character only; "1en", "-en" and ".en"
    // are refused above.
    ASSERT_TRUE(FetchText("<Localization><String stringID=\"a\"><x-y.z_1>dotted</x-y.z_1></String></Localization>",
                          "x-y.z_1", strings));
    EXPECT_EQ(strings, (StringMap{{"a", "dotted"}}));
}

TEST(LanguageStrings, RootOtherThanLocalizationAnswersFalse) {
    StringMap strings;
    EXPECT_FALSE(FetchText("<Strings><String stringID=\"a\"><en_US>A</en_US></String></Strings>", "en_US", strings));
    EXPECT_TRUE(strings.empty());
}

TEST(LanguageStrings, BadlyFormedFileIsReadAsFarAsItCanBeRepaired) {
    StringMap strings;
    // Only the closing root tag is missing, and both complete strings must still arrive with a
    // true result.
    EXPECT_TRUE(FetchText("<Localization><String stringID=\"a\"><en_US>A</en_US></String>"
                          "<String stringID=\"b\"><en_US>B</en_US></String>",
                          "en_US", strings));
    EXPECT_EQ(strings, (StringMap{{"a", "A"}, {"b", "B"}}));
}

TEST(LanguageStrings, MissingFileAnswersTrueMapUnchanged) {
    testsupport::TempDir dir;
    StringMap strings = {{"zzz", "kept"}};
    // True therefore does not mean that anything was read: a missing file gives true, a language
    // missing from an existing file gives false.
    EXPECT_TRUE(Fetch(dir / "main.xml", "en_US", strings));
    EXPECT_EQ(strings, (StringMap{{"zzz", "kept"}}));
}
