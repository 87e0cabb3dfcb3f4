/*
 * Looks up texts by key in the bundle's Localizable.strings, whose entries read "key" = "value";
 * with comments allowed between tokens. The first lookup reads and parses the file into a table
 * that all later lookups share. A file that cannot be read leaves the table empty, and a malformed
 * entry ends the parsing but keeps the entries before it.
 */
#include "Platform/BundleStrings.h"

#include <mutex>

#include "Platform/BoundedFile.h"
#include "Platform/Bundle.h"
#include "Platform/TextHelpers.h"

namespace Platform {
namespace {

// 1,048,576 bytes; a larger file is not read in part but yields no entries at all.
constexpr std::size_t kMaxStringsFileBytes = 1 << 20;

// Walks the text with one position that only moves forward. A failed step does not put it back, so
// the parser stops at the first failure. The text is held by reference and must outlive the
// scanner.
class Scanner {
public:
    explicit Scanner(const std::string& text) : mText(text) {}

    // Skips blanks and comments; false at the end of the text or in an unclosed comment.
    bool SkipToToken() {
        while (mPos < mText.size()) {
            char c = mText[mPos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++mPos;
            } else if (mText.compare(mPos, 2, "/*") == 0) {
                std::string::size_type end = mText.find("*/", mPos + 2);
                if (end == std::string::npos) return false;
                mPos = end + 2;
            } else if (mText.compare(mPos, 2, "//") == 0) {
                std::string::size_type end = mText.find('\n', mPos);
                mPos = end == std::string::npos ? mText.size() : end + 1;
            } else {
                return true;
            }
        }
        return false;
    }

    bool Expect(char c) {
        if (!SkipToToken() || mText[mPos] != c) return false;
        ++mPos;
        return true;
    }

    bool QuotedString(std::string& out) {
        if (!Expect('"')) return false;
        out.clear();
        while (mPos < mText.size()) {
            char c = mText[mPos++];
            if (c == '"') return true;
            if (c == '\\' && mPos < mText.size()) {
                char escaped = mText[mPos++];
                switch (escaped) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    default: out += escaped; break;
                }
            } else {
                out += c;
            }
        }
        return false;
    }

private:
    const std::string& mText;
    std::string::size_type mPos = 0;
};

std::string ReadStringsFile(const std::string& path) {
    std::string text;
    // The result can be ignored because a failed read leaves text empty, which parses to an empty
    // table.
    ReadBoundedRegularFile(path, kMaxStringsFileBytes, text);
    return text;
}

}  // namespace

std::map<std::string, std::string> ParseStringsFile(const std::string& text) {
    std::map<std::string, std::string> table;
    Scanner scanner(text);
    std::string key, value;
    while (scanner.SkipToToken()) {
        if (!scanner.QuotedString(key) || !scanner.Expect('=') || !scanner.QuotedString(value) ||
            !scanner.Expect(';'))
            break;
        // A key that occurs twice keeps its last value.
        table[key] = value;
    }
    return table;
}

std::string LocalizedBundleString(const std::string& key) {
    static std::once_flag once;
    static std::map<std::string, std::string> table;
    // Threads that arrive during the first lookup wait here until the table is filled.
    std::call_once(once, [] {
        std::string bundle = MainBundlePath();
        if (!bundle.empty()) table = ParseStringsFile(ReadStringsFile(bundle + "/Contents/Resources/Localizable.strings"));
    });
    return TextFor(table, key);
}

// Replaces only the first placeholder, whichever kind it is: "%s in %@" with "a" gives "a in %@".
// The detail is inserted as plain text, so percent signs in it have no effect.
std::string FormatWithDetail(const std::string& format, const std::string& detail) {
    std::string::size_type at = format.find("%@");
    std::string::size_type s = format.find("%s");
    if (at == std::string::npos || (s != std::string::npos && s < at)) at = s;
    if (at == std::string::npos) return format;
    return format.substr(0, at) + detail + format.substr(at + 2);
}

}  // namespace Platform
