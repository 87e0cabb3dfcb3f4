#include "Platform/XMLText.h"

#include <strings.h>

#include "Platform/UniString.h"

namespace Platform {
namespace XMLText {
namespace {

bool StartsWith(const std::string& bytes, const char* prefix, std::size_t length) {
    return bytes.compare(0, length, prefix, length) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The encoding the XML declaration at the start of bytes names, "" when it names none. The
// declaration ends at its first ">", as the library reads it.
std::string DeclaredEncoding(const std::string& bytes) {
    if (!StartsWith(bytes, "<?xml", 5) || bytes.size() < 6 || !IsBlank(bytes[5])) return std::string();
    const std::string declaration = bytes.substr(0, bytes.find('>'));
    std::size_t at = declaration.find("encoding");
    if (at == std::string::npos) return std::string();
    at += 8;
    while (at < declaration.size() && IsBlank(declaration[at])) ++at;
    if (at >= declaration.size() || declaration[at] != '=') return std::string();
    ++at;
    while (at < declaration.size() && IsBlank(declaration[at])) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return std::string();
    const std::size_t close = declaration.find(declaration[at], at + 1);
    return declaration.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
}

bool ReadAsUTF8(const std::string& encoding) {
    for (const char* name : {"UTF-8", "UTF8", "US-ASCII", "ASCII"})
        if (strcasecmp(encoding.c_str(), name) == 0) return true;
    return encoding.empty();
}

// Every unit a character XML allows, every surrogate paired.
Verdict CheckCharacters(const std::u16string& units, Problem* problem) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit == u'\n') {
            ++line;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return kInvalidUTF16;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return kInvalidUTF16;
        } else if ((unit < 0x20 && unit != u'\t' && unit != u'\r') || unit == 0xFFFE || unit == 0xFFFF) {
            problem->line = line;
            return kNotXMLCharacter;
        }
    }
    return kText;
}

Verdict DecodeUTF16(const std::string& bytes, bool bigEndian, std::size_t maxBytes, std::string* outText,
                    Problem* problem) {
    if (bytes.size() % 2 != 0) return kInvalidUTF16;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned char first = static_cast<unsigned char>(bytes[2 * i]);
        const unsigned char second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    const Verdict verdict = CheckCharacters(units, problem);
    if (verdict != kText) return verdict;
    const UniString text(std::move(units));
    std::size_t size = 0;
    text.GetUTF8Bytes(nullptr, 0, size);
    if (size > maxBytes) return kTooLarge;
    std::string utf8(size, '\0');
    text.GetUTF8Bytes(&utf8[0], utf8.size(), size);
    outText->swap(utf8);
    return kText;
}

}  // namespace

Verdict Decode(const std::string& bytes, std::size_t maxBytes, std::string* outText, Problem* problem) {
    if (bytes.size() > maxBytes) return kTooLarge;
    Verdict verdict = kText;
    std::string text;
    if (StartsWith(bytes, "\xFE\xFF", 2) || StartsWith(bytes, "\xFF\xFE", 2)) {
        verdict = DecodeUTF16(bytes.substr(2), bytes[0] == '\xFE', maxBytes, &text, problem);
    } else {
        text = StartsWith(bytes, "\xEF\xBB\xBF", 3) ? bytes.substr(3) : bytes;
        if (text.size() == bytes.size()) {
            // Without a byte-order mark, only text whose markup is ASCII is taken.
            if (bytes.substr(0, 4).find('\0') != std::string::npos) return kNoByteOrderMark;
            problem->encoding = DeclaredEncoding(bytes);
            if (!ReadAsUTF8(problem->encoding)) return kOtherEncoding;
        }
        UniString units;
        if (!UniString::FromUTF8(text.data(), text.size(), units)) return kInvalidUTF8;
        verdict = CheckCharacters(units.Units(), problem);
    }
    if (verdict != kText) return verdict;
    if (text.empty()) return kEmpty;
    outText->swap(text);
    return kText;
}

}  // namespace XMLText
}  // namespace Platform
