// The bridge's text protocol: splitting a page's call text and the answer script that assigns
// the result, with every character that would end or break the quoted text escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSBridgeText.h"

namespace {

// Two functions of the bridge text are pinned by exact comparison: a call text goes in and its
// parts come out, or a result goes in and the assigning script comes out. The table loops use
// EXPECT_EQ, so a failing row prints its input and the remaining rows still run.
TEST(BridgeTextTest, SplitsAtEverySeparatorKeepingEmptyParts) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    // A text with n separators gives n + 1 parts: three in a row after WISP yield four parts, the
    // last three empty. Empty text therefore gives one empty part, not none.
    const Case cases[] = {
        {"WISP", {"WISP"}},
        {"", {""}},
        {"WISP<===>UIGetProgress", {"WISP", "UIGetProgress"}},
        {"WISP<===>LoadFile<===>a<===>b", {"WISP", "LoadFile", "a", "b"}},
        {"WISP<===>Name<===>", {"WISP", "Name", ""}},
        {"WISP<===><===>x", {"WISP", "", "x"}},
        {"<===>", {"", ""}},
        {"WISP<==>Name", {"WISP<==>Name"}},
        {"WISP<===><===><===>", {"WISP", "", "", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(JSBridgeText::SplitCallText(c.text), c.parts) << c.text;
}

TEST(BridgeTextTest, ResultScriptEscapesWhatWouldBreakTheLiteral) {
    // The result is a std::string because the NUL row needs its explicit length, 3 + 1 + 4 = 8; a
    // plain C string would end at "nul".
    struct Case {
        std::string result;
        std::string script;
    };
    const Case cases[] = {
        {"", "WISP.result = '';"},
        {"{\"a\":\"b\"}", "WISP.result = '{\"a\":\"b\"}';"},
        {"back\\slash", "WISP.result = 'back\\\\slash';"},
        {"it's", "WISP.result = 'it\\'s';"},
        {"already \\' escaped", "WISP.result = 'already \\\\\\' escaped';"},
        {"line\nfeed", "WISP.result = 'line\\nfeed';"},
        {"carriage\rreturn", "WISP.result = 'carriage\\rreturn';"},
        {"line\xE2\x80\xA8separator", "WISP.result = 'line\\u2028separator';"},
        {"paragraph\xE2\x80\xA9separator", "WISP.result = 'paragraph\\u2029separator';"},
        {std::string("nul\0byte", 8), "WISP.result = 'nul\\x00byte';"},
        // Other characters of the same lead bytes, and other text, pass unchanged.
        {"dash\xE2\x80\x94 \xC3\xA9t\xC3\xA9 \t tab", "WISP.result = 'dash\xE2\x80\x94 \xC3\xA9t\xC3\xA9 \t tab';"},
        {"cut \xE2\x80", "WISP.result = 'cut \xE2\x80';"},
        {"\\'\n\r\xE2\x80\xA8", "WISP.result = '\\\\\\'\\n\\r\\u2028';"},
    };
    for (const Case& c : cases) EXPECT_EQ(JSBridgeText::ResultScript(&c.result), c.script) << c.result;
}

TEST(BridgeTextTest, FailedCallAssignsNull) {
    // A null pointer stands for failure, which stays distinct from an empty result, scripted as
    // ''.
    EXPECT_EQ(JSBridgeText::ResultScript(nullptr), "WISP.result = null;");
}

}  // namespace
