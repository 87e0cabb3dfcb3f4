// Text at the edge of the platform: conversions to and from the platform's string object,
// splitting delimited text, numbers to and from text.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "CFStringUtilities.h"
#include "SplitStrings.h"
#include "TestSupport.h"
#include "ZNQChangeDiffType.h"

using testsupport::ThrownText;

// Holds the text conversions to fixed results: strings to platform objects and back, file names,
// delimited text to pieces, and numbers to and from text. The string conversions come in two
// families run on the same inputs, one that throws on text it cannot convert and one that answers
// with null or false. Several output arguments start with a marker value, which shows whether a
// call replaced or kept them.
TEST(StringConversion, UTF8RoundTrips) {
    const std::string texts[] = {"", "plain", "Größe", "日本語", "emoji \xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF", "%s %d"};
    for (const std::string& text : texts) {
        Platform::UniStringRef object = MacUtils::UTF8StdStringCreateCFStringRef(text);
        ASSERT_TRUE(object);
        EXPECT_EQ(MacUtils::CFStringRefToUTF8StdString(*object), text);
        std::string out = "old";
        EXPECT_TRUE(NSStringToUTF8StdString(UTF8StdStringToNSString(text).get(), out));
        EXPECT_EQ(out, text);
    }
    // Characters outside the Basic Multilingual Plane are two code units, four UTF-8 bytes.
    EXPECT_EQ(MacUtils::UTF8StdStringCreateCFStringRef("\xF0\x9F\x98\x80")->Length(), 2u);
    // The emoji is U+1F600. Less 0x10000 that leaves 0xF600, whose upper ten bits are 0x3D and
    // lower ten 0x200, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    EXPECT_EQ(MacUtils::UTF8StringToVectorUniChar("a\xF0\x9F\x98\x80"),
              (std::vector<Platform::UniChar>{u'a', 0xD83D, 0xDE00}));
}

TEST(StringConversion, TextEndsAtTheFirstNUL) {
    // The explicit length 5 keeps the NUL and the cd after it in the string; built from the
    // literal alone, it would already end at ab and prove nothing.
    std::string text("ab\0cd", 5);
    EXPECT_EQ(MacUtils::CFStringRefToUTF8StdString(*MacUtils::UTF8StdStringCreateCFStringRef(text)), "ab");
    EXPECT_EQ(MacUtils::UTF8StringToVectorUniChar(text).size(), 2u);
    std::string out;
    EXPECT_TRUE(NSStringToUTF8StdString(UTF8StdStringToNSString(text).get(), out));
    EXPECT_EQ(out, "ab");
}

TEST(StringConversion, InvalidUTF8IsRefused) {
    const std::string bad[] = {
        "\xff",              // never a UTF-8 byte
        "ab\xc3",            // truncated sequence
        "\xc3\x28",          // bad continuation
        "\xc0\xaf",          // overlong "/"
        "\xe0\x80\xaf",      // overlong "/"
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\x80",              // lone continuation
    };
    for (const std::string& text : bad) {
        EXPECT_EQ(ThrownText([&] { MacUtils::UTF8StdStringCreateCFStringRef(text); }),
                  "Unable to convert std::string to CFString.");
        EXPECT_EQ(ThrownText([&] { MacUtils::UTF8StringToVectorUniChar(text); }),
                  "Unable to convert std::string to CFString.");
        // The same bytes give a null result here instead of an exception, so a caller has to test
        // the pointer.
        EXPECT_EQ(UTF8StdStringToNSString(text), nullptr);
    }
}

TEST(StringConversion, UnconvertibleStringObjects) {
    // A lone surrogate has no UTF-8 form: first, or after convertible characters.
    Platform::UniString lone(std::u16string(1, static_cast<char16_t>(0xD800)));
    EXPECT_EQ(ThrownText([&] { MacUtils::CFStringRefToUTF8StdString(lone); }),
              "Unable to get length of CFStringRef in conversion to std::string");
    Platform::UniString tail(u"ab" + std::u16string(1, static_cast<char16_t>(0xDC00)));
    EXPECT_EQ(ThrownText([&] { MacUtils::CFStringRefToUTF8StdString(tail); }),
              "Unable to get length of CFStringRef in conversion to std::string");
    // An empty object is not a failure: it converts to an empty string and does not throw.
    EXPECT_EQ(MacUtils::CFStringRefToUTF8StdString(Platform::UniString()), "");

    std::string out = "unchanged";
    EXPECT_FALSE(NSStringToUTF8StdString(nullptr, out));
    // Failure leaves out untouched, even though the ab before the surrogate could have been
    // converted.
    EXPECT_FALSE(NSStringToUTF8StdString(&tail, out));
    EXPECT_EQ(out, "unchanged");
    // The temporary shared pointer lives until the end of the full expression, so the raw pointer
    // stays valid during the call.
    EXPECT_TRUE(NSStringToUTF8StdString(&*std::make_shared<Platform::UniString>(), out));
    EXPECT_EQ(out, "");
}

TEST(StringConversion, POSIXNameToHFSName) {
    std::string out = "old";
    EXPECT_TRUE(MacUtils::ConvertPOSIXNameToHFSName("a:b::c/d", out));
    // Each colon becomes a slash, adjacent ones too, while an existing slash stays. The result
    // therefore cannot be turned back: nothing tells which slash was a colon.
    EXPECT_EQ(out, "a/b//c/d");
    EXPECT_TRUE(MacUtils::ConvertPOSIXNameToHFSName("", out));
    EXPECT_EQ(out, "");
}

TEST(SplitStrings, PiecesBetweenDelimiters) {
    struct Case {
        std::string text;
        std::string delimiter;
        std::vector<std::string> pieces;
    };
    // N delimiters give N + 1 pieces, empty ones included, except that empty text gives none.
    // Matches do not overlap and are taken from the left: in aaa the delimiter aa matches at 0,
    // leaving an empty piece and a.
    const Case cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a", ""}},
        {"a,,b", ",", {"a", "", "b"}},
        {",", ",", {"", ""}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {"one<===>two<===><===>", "<===>", {"one", "two", "", ""}},
        {"aaa", "aa", {"", "a"}},
    };
    for (const Case& c : cases) {
        // The stale entry must vanish in every case, including empty text, so the vector is
        // replaced and not appended to.
        std::vector<std::string> pieces = {"left over"};
        SplitStrings(pieces, c.text, c.delimiter);
        EXPECT_EQ(pieces, c.pieces) << c.text << " / " << c.delimiter;
    }
}

TEST(ChangeDiffType, TextToNumber) {
    struct Case {
        std::string text;
        bool ok;
        unsigned long long value;
    };
    // The largest 64-bit value is accepted and the next one refused, not wrapped to 0. The whole
    // text must be decimal digits, so a space on either side is enough to fail it.
    const Case cases[] = {
        {"123", true, 123},
        {"0", true, 0},
        {"18446744073709551615", true, ULLONG_MAX},
        {"18446744073709551616", false, 0},
        {"123 ", false, 0},
        {" 123", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {"-1", false, 0},  // a sign is not part of an unsigned number
        {"+5", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        unsigned long long value = 777;
        EXPECT_EQ((ZNQ::ChangeDiffTypeImpl<std::string, unsigned long long>::ChangeType(c.text, value)), c.ok) << c.text;
        // The value is compared only after success; the 0 in the refused rows is a filler and does
        // not promise what a failed call leaves behind.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        unsigned long long fromC = 777;
        const char* text = c.text.c_str();
        EXPECT_EQ((ZNQ::ChangeDiffTypeImpl<const char*, unsigned long long>::ChangeType(text, fromC)), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(fromC, c.value) << c.text;
        }
    }
    unsigned long long value = 0;
    const char* none = nullptr;
    // A null C string is an ordinary failure, answered with false like empty text.
    EXPECT_FALSE((ZNQ::ChangeDiffTypeImpl<const char*, unsigned long long>::ChangeType(none, value)));
}

TEST(ChangeDiffType, NumberToText) {
    std::string text;
    EXPECT_TRUE((ZNQ::ChangeDiffTypeImpl<unsigned long long, std::string>::ChangeType(ULLONG_MAX, text)));
    EXPECT_EQ(text, "18446744073709551615");
    // The twenty digits from the call before are still in text, so reading back a bare 0 shows
    // that they were replaced.
    EXPECT_TRUE((ZNQ::ChangeDiffTypeImpl<unsigned long long, std::string>::ChangeType(0ULL, text)));
    EXPECT_EQ(text, "0");
    EXPECT_TRUE((ZNQ::ChangeDiffTypeImpl<int, std::string>::ChangeType(-42, text)));
    EXPECT_EQ(text, "-42");
    // INT_MIN has no positive counterpart in int, so a conversion that negated the number first
    // would overflow.
    EXPECT_TRUE((ZNQ::ChangeDiffTypeImpl<int, std::string>::ChangeType(INT_MIN, text)));
    EXPECT_EQ(text, "-2147483648");
}
