/*
 * Checks property lists on their way to XML and back, both as text through ParsePropertyListXML
 * and as files through the MacUtils functions. EveryKindOfValue builds one list with the awkward
 * values, which must compare equal after a round trip. The other tests feed hand-written XML, good
 * and bad, and look at single values. Refused input must leave the caller's list, pointer or
 * existing file as it was, so those tests put a known value there first. The last test reads the
 * type and creator codes of a bundle from its PkgInfo.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MacUtilsPropertyList.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

using Platform::PropertyList;
using testsupport::TempDir;

namespace {

PropertyList EveryKindOfValue() {
    PropertyList nested = PropertyList::MakeDictionary();
    nested.Set("empty", PropertyList::MakeString(""));
    // Quotes, angle brackets, a ready-made entity and "]]>" come back unchanged only if the writer
    // escapes them, and the trailing tab and newline only if the reader keeps white space in
    // strings.
    nested.Set("markup", PropertyList::MakeString("<a href=\"x\">&amp;</a> ]]> \t\n"));
    PropertyList list = PropertyList::MakeArray();
    list.Append(PropertyList::MakeString("en"));
    list.Append(PropertyList::MakeString("fr-CA"));
    list.Append(PropertyList::MakeArray());
    list.Append(PropertyList::MakeDictionary());
    // A list made without a value takes keys at once, as a dictionary does.
    PropertyList all;
    all.Set("AppleLanguages", list);
    // The text holds UTF-8 characters of three bytes and one of four, the longest form.
    all.Set("text", PropertyList::MakeString("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"));
    // Written as a subtraction because 9223372036854775808 doesn't fit a long long, so the
    // smallest value can't be given as one literal.
    all.Set("negative", PropertyList::MakeInteger(-9223372036854775807LL - 1));
    all.Set("large", PropertyList::MakeInteger(9223372036854775807LL));
    // 0.1 has no exact binary form, so it compares equal afterwards only if enough digits are
    // written.
    all.Set("real", PropertyList::MakeReal(0.1));
    all.Set("yes", PropertyList::MakeBoolean(true));
    all.Set("no", PropertyList::MakeBoolean(false));
    all.Set("date", PropertyList::MakeDate(978307200));  // 2001-01-01T00:00:00Z
    // Sizes 0 to 4 meet each base64 ending: one byte needs two '=' signs, two bytes need one,
    // three need none, and four start a new group.
    for (size_t size = 0; size <= 4; ++size) {
        std::vector<unsigned char> bytes;
        // The bytes step down by 0x7f and wrap: 0xff, 0x80, 0x01, then 255 - 381 = -126, which
        // becomes 0x82. So bytes with the high bit set are covered.
        for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(0xff - i * 0x7f));
        all.Set("data" + std::to_string(size), PropertyList::MakeData(bytes));
    }
    all.Set("nested", nested);
    return all;
}

}  // namespace

TEST(PropertyLists, EveryKindOfValueSurvivesAFileRoundTrip) {
    TempDir dir;
    const PropertyList original = EveryKindOfValue();
    ASSERT_TRUE(MacUtils::WritePropertyListFile(dir / "all.plist", original));
    const std::string xml = testsupport::ReadFile(dir / "all.plist");
    EXPECT_NE(xml.find("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""), std::string::npos);
    EXPECT_NE(xml.find("<date>2001-01-01T00:00:00Z</date>"), std::string::npos);

    // The reader takes a pointer to a changeable or to a constant list, and both forms must give
    // the same content.
    std::shared_ptr<PropertyList> changeable;
    ASSERT_TRUE(MacUtils::ReadPropertyListFile(dir / "all.plist", changeable));
    EXPECT_TRUE(*changeable == original);
    std::shared_ptr<const PropertyList> fixed;
    ASSERT_TRUE(MacUtils::ReadPropertyListFile(dir / "all.plist", fixed));
    EXPECT_TRUE(*fixed == original);

    // Keys keep their order; a changed value is written back in place.
    changeable->Set("yes", PropertyList::MakeBoolean(false));
    ASSERT_TRUE(MacUtils::WritePropertyListFile(dir / "all.plist", *changeable));
    ASSERT_TRUE(MacUtils::ReadPropertyListFile(dir / "all.plist", fixed));
    EXPECT_FALSE(fixed->Find("yes")->BooleanValue());
    // "yes" was changed after all keys were set, yet the first key is still the first.
    EXPECT_EQ(fixed->DictionaryItems().front().first, "AppleLanguages");
}

TEST(PropertyLists, AFileAsThePlatformWritesIt) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<!-- the user's languages -->\n"
        "\t<key>AppleLanguages</key>\n\t<array>\n\t\t<string>fr</string>\n\t\t<string>en</string>\n\t</array>\n"
        "\t<key>Count</key>\n\t<integer> 42 </integer>\n"
        "\t<key>Hex</key>\n\t<integer>0x10</integer>\n"
        "\t<key>Leading</key>\n\t<integer>-010</integer>\n"
        "\t<key>Ratio</key>\n\t<real>2.5</real>\n"
        "\t<key>Big</key>\n\t<real>+infinity</real>\n"
        "\t<key>Blob</key>\n\t<data>\n\tSGVs\n\tbG8=\n\t</data>\n"
        "\t<key>Flag</key>\n\t<true/>\n"
        "\t<key>Amp</key>\n\t<string>a &amp; b &#x263A;</string>\n"
        "\t<key>Count</key>\n\t<integer>43</integer>\n"
        "</dict>\n</plist>\n";
    PropertyList list;
    ASSERT_TRUE(Platform::ParsePropertyListXML(xml, list));
    ASSERT_TRUE(list.IsDictionary());
    const PropertyList* languages = list.Find("AppleLanguages");
    ASSERT_NE(languages, nullptr);
    ASSERT_TRUE(languages->IsArray());
    ASSERT_EQ(languages->ArrayItems().size(), 2u);
    EXPECT_EQ(languages->ArrayItems()[0].StringValue(), "fr");
    EXPECT_EQ(list.Find("Count")->IntegerValue(), 43);  // a repeated key: the later one counts
    // Hexadecimal is accepted with its 0x prefix, and 0x10 gives 16.
    EXPECT_EQ(list.Find("Hex")->IntegerValue(), 16);
    // A leading zero doesn't mean octal: "-010" is -10, not -8.
    EXPECT_EQ(list.Find("Leading")->IntegerValue(), -10);
    EXPECT_EQ(list.Find("Ratio")->RealValue(), 2.5);
    EXPECT_GT(list.Find("Big")->RealValue(), 1e308);
    const std::vector<unsigned char>& blob = list.Find("Blob")->DataValue();
    // The base64 text is split over two indented lines, "SGVs" for "Hel" and "bG8=" for "lo", so
    // white space inside the data has to be skipped.
    EXPECT_EQ(std::string(blob.begin(), blob.end()), "Hello");
    EXPECT_TRUE(list.Find("Flag")->BooleanValue());
    EXPECT_EQ(list.Find("Amp")->StringValue(), "a & b \xe2\x98\xba");
    EXPECT_EQ(list.Find("Missing"), nullptr);

    PropertyList bare;
    // The plist element around the value may be left out.
    ASSERT_TRUE(Platform::ParsePropertyListXML("<array><string>x</string></array>", bare));
    EXPECT_TRUE(bare.IsArray());
}

// Each text breaks one rule, among them a key without a value, a value without a key, two values
// at the top, an unknown element, a number with trailing letters, an integer beyond 64 bits and a
// thirteenth month. The list starts as a string, so even a partly filled dictionary would show.
TEST(PropertyLists, MalformedTextIsRefusedAndChangesNothing) {
    const char* bad[] = {
        "",
        "not xml at all",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>a</string><string>b</string></dict></plist>",
        "<plist><dict>loose text<key>a</key><true/></dict></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist></plist>",
        "<plist><unknown/></plist>",
        "<plist><integer>12a</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><integer></integer></plist>",
        "<plist><real>1.5x</real></plist>",
        "<plist><date>2001-13-01T00:00:00Z</date></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><data>!!!!</data></plist>",
        "<plist><dict><key>a</key><string>unclosed</dict></plist>",
    };
    for (const char* text : bad) {
        PropertyList list = PropertyList::MakeString("unchanged");
        EXPECT_FALSE(Platform::ParsePropertyListXML(text, list)) << text;
        EXPECT_EQ(list.StringValue(), "unchanged");
    }
}

// A file with markup the XML library reads in the square of its size (100,000 attributes on one
// element is 1 MB) is refused before it is parsed, as any other text that is no property list.
TEST(PropertyLists, MarkupTooCostlyToParseIsRefusedAndChangesNothing) {
    std::string attributes;
    // Every attribute has its own name, a0 to a99999, because a repeated name is malformed XML and
    // would be refused for that reason instead.
    for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
    // The attributes sit once on the outermost element and once on a string inside a dictionary,
    // so a look at the start of the text alone wouldn't be enough.
    const std::string costly[] = {
        "<plist version=\"1.0\"" + attributes + "><string>x</string></plist>",
        "<plist version=\"1.0\"><dict><key>k</key><string" + attributes + ">x</string></dict></plist>",
    };
    for (const std::string& text : costly) {
        PropertyList list = PropertyList::MakeString("unchanged");
        EXPECT_FALSE(Platform::ParsePropertyListXML(text, list));
        EXPECT_EQ(list.StringValue(), "unchanged");
    }
}

// A dictionary of many keys, some repeated: the keys keep the order of their first appearance and
// a repeated key takes the later value in the first one's place, as for a few keys.
TEST(PropertyLists, ManyKeysKeepTheirOrderAndTheLaterValueOfARepeatedKey) {
    std::string xml = "<plist version=\"1.0\"><dict>";
    // The keys k0 to k9999 come twice: k5 gets 5 and later 20005, while k15000 keeps 15000. That
    // leaves 20000 different keys, and "nested" makes 20001.
    for (int i = 0; i < 30000; ++i)
        xml += "<key>k" + std::to_string(i % 20000) + "</key><integer>" + std::to_string(i) + "</integer>";
    xml += "<key>nested</key><array><dict><key>a</key><string>x</string><key>a</key><string>y</string></dict></array>";
    xml += "</dict></plist>";
    PropertyList list;
    ASSERT_TRUE(Platform::ParsePropertyListXML(xml, list));
    const PropertyList::Dictionary& items = list.DictionaryItems();
    ASSERT_EQ(items.size(), 20001u);
    for (int i = 0; i < 20000; ++i) {
        EXPECT_EQ(items[i].first, "k" + std::to_string(i));
        EXPECT_EQ(items[i].second.IntegerValue(), i < 10000 ? i + 20000 : i);
    }
    // "nested" appeared last, so it is the last item. Its small dictionary repeats "a" and must
    // follow the same rule as the large one.
    const PropertyList::Dictionary& nested = items.back().second.ArrayItems().at(0).DictionaryItems();
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].second.StringValue(), "y");
}

TEST(PropertyLists, ExternalEntitiesAreNeverLoaded) {
    TempDir dir;
    testsupport::WriteFile(dir / "secret", "SECRET-CONTENT");
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + dir / "secret" +
                            "\">]><plist><string>&x;</string></plist>";
    PropertyList list;
    // The parser may refuse the text or accept it with the entity left out. Both are fine, as long
    // as the content of the file never appears in the value.
    if (Platform::ParsePropertyListXML(xml, list)) {
        EXPECT_EQ(list.StringValue().find("SECRET"), std::string::npos);
    }
}

TEST(PropertyLists, WhatCannotBeWrittenLeavesTheFileWhole) {
    TempDir dir;
    PropertyList good;
    good.Set("a", PropertyList::MakeString("first"));
    ASSERT_TRUE(MacUtils::WritePropertyListFile(dir / "prefs.plist", good));
    const std::string before = testsupport::ReadFile(dir / "prefs.plist");

    // The first text isn't valid UTF-8, and the other two hold control characters that XML 1.0
    // doesn't allow. The length of 5 is given because a string built from the literal alone would
    // end at the NUL. Each text is tried as a value and as a key.
    for (const std::string& text : {std::string("\xff\xfe"), std::string("bell\x07"), std::string("nul\0x", 5)}) {
        PropertyList bad;
        bad.Set("a", PropertyList::MakeString(text));
        EXPECT_FALSE(MacUtils::WritePropertyListFile(dir / "prefs.plist", bad));
        PropertyList badKey;
        badKey.Set(text, PropertyList::MakeInteger(1));
        EXPECT_FALSE(MacUtils::WritePropertyListFile(dir / "prefs.plist", badKey));
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "prefs.plist"), before);
    EXPECT_FALSE(MacUtils::WritePropertyListFile(dir / "missing/prefs.plist", good));
    // No half-written file is left beside it.
    std::vector<std::string> names;
    // The listing comes before "broken.plist" is written, so the only name expected is that of the
    // good file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"prefs.plist"});

    // The pointer already holds a list, which must stay in place when the file is missing or can't
    // be parsed.
    std::shared_ptr<const PropertyList> kept(new PropertyList(good));
    EXPECT_FALSE(MacUtils::ReadPropertyListFile(dir / "missing.plist", kept));
    testsupport::WriteFile(dir / "broken.plist", "<plist><dict>");
    EXPECT_FALSE(MacUtils::ReadPropertyListFile(dir / "broken.plist", kept));
    EXPECT_TRUE(*kept == good);
}

// PkgInfo holds eight characters, four for the type and four for the creator, and each group is
// packed with its first character in the highest byte: 'A' is 0x41, so "APPL" gives 0x4150504C. A
// file of four characters is refused as a whole, so the type isn't filled in from it either.
TEST(PackageInfo, TypeAndCreatorComeFromPkgInfo) {
    TempDir dir;
    testsupport::MakeDirs(dir / "Good.app/Contents");
    testsupport::WriteFile(dir / "Good.app/Contents/PkgInfo", "APPLQRNX");
    testsupport::MakeDirs(dir / "Short.app/Contents");
    testsupport::WriteFile(dir / "Short.app/Contents/PkgInfo", "APPL");
    unsigned int type = 1, creator = 2;
    ASSERT_TRUE(MacUtils::GetPackageInfo(dir / "Good.app", type, creator));
    EXPECT_EQ(type, 0x4150504Cu);     // APPL
    EXPECT_EQ(creator, 0x51524E58u);  // QRNX
    // Both are set back to known values, since the successful call above has changed them.
    type = 1;
    creator = 2;
    EXPECT_FALSE(MacUtils::GetPackageInfo(dir / "Short.app", type, creator));
    EXPECT_FALSE(MacUtils::GetPackageInfo(dir / "None.app", type, creator));
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(creator, 2u);
}
