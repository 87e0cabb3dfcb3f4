/*
 * Turns a file's bytes into UTF-8 and checks each character. A byte-order mark decides the route:
 * UTF-16 is converted whole, a UTF-8 mark is cut off, and without a mark the declared encoding
 * must be one that can be read as UTF-8. The routes meet in one character check, and the caller's
 * string is swapped in only after it passes.
 */
#include "Platform/XMLText.h"

#include <strings.h>

#include "Platform/UniString.h"

namespace Platform {
namespace XMLText {
namespace {

bool StartsWith(const std::string& bytes, const char* prefix, std::size_t length) {
    // Bytes shorter than the prefix compare unequal, so no length check is needed first.
    return bytes.compare(0, length, prefix, length) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The encoding the XML declaration at the start of bytes names, "" when it names none. The
// declaration ends at its first ">", as the library reads it.
std::string DeclaredEncoding(const std::string& bytes) {
    // The blank after "<?xml" tells the declaration from an instruction such as
    // "<?xml-stylesheet".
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
    // The closing quote must be of the same kind as the opening one. Without it the rest of the
    // declaration is the name: encoding="UTF-8?> gives "UTF-8?", which ReadAsUTF8 turns down.
    const std::size_t close = declaration.find(declaration[at], at + 1);
    return declaration.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
}

bool ReadAsUTF8(const std::string& encoding) {
    for (const char* name : {"UTF-8", "UTF8", "US-ASCII", "ASCII"})
        if (strcasecmp(encoding.c_str(), name) == 0) return true;
    // Without a name, UTF-8 is XML's default.
    return encoding.empty();
}

bool IsXMLCharacter(char32_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           c >= 0x10000;
}

// Valid UTF-8, every character one XML allows.
Verdict CheckUTF8(const std::string& text, Problem* problem) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t line = 1;
    for (std::size_t at = 0; at < text.size();) {
        if (bytes[at] >= 0x20 && bytes[at] < 0x80) {  // most of any text
            ++at;
            continue;
        }
        char32_t character;
        std::size_t size;
        if (!DecodeUTF8Character(bytes + at, text.size() - at, &character, &size)) return kInvalidUTF8;
        if (!IsXMLCharacter(character)) {
            problem->line = line;
            return kNotXMLCharacter;
        }
        // Only "\n" counts, so "\r\n" is one line end and a lone "\r" is none.
        if (character == u'\n') ++line;
        at += size;
    }
    return kText;
}

// bytes as UTF-16 of the given order, in UTF-8; false for a surrogate without its pair.
Verdict FromUTF16(const std::string& bytes, bool bigEndian, std::size_t maxBytes, std::string* outText) {
    if (bytes.size() % 2 != 0) return kInvalidUTF16;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned char first = static_cast<unsigned char>(bytes[2 * i]);
        const unsigned char second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // "A" is 00 41 in big endian and 41 00 in little endian; both give 0x0041.
        units[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    const UniString text(std::move(units));
    std::size_t size = 0;
    // This call only measures: size becomes the UTF-8 length, and a result short of Length() means
    // a surrogate without its pair.
    if (text.GetUTF8Bytes(nullptr, 0, size) != text.Length()) return kInvalidUTF16;
    // UTF-8 can be the longer form: U+20AC takes two bytes in UTF-16 and three here, so a text
    // within the limit before decoding may exceed it now.
    if (size > maxBytes) return kTooLarge;
    std::string utf8(size, '\0');
    text.GetUTF8Bytes(&utf8[0], utf8.size(), size);
    outText->swap(utf8);
    return kText;
}

}  // namespace

Verdict Decode(const std::string& bytes, std::size_t maxBytes, std::string* outText, Problem* problem) {
    if (bytes.size() > maxBytes) return kTooLarge;
    std::string text;
    if (StartsWith(bytes, "\xFE\xFF", 2) || StartsWith(bytes, "\xFF\xFE", 2)) {
        const Verdict verdict = FromUTF16(bytes.substr(2), bytes[0] == '\xFE', maxBytes, &text);
        if (verdict != kText) return verdict;
    } else if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
        // The mark settles the encoding; the declaration's name is not looked at on this route.
        text = bytes.substr(3);
    } else {
        // Without a byte-order mark, only text whose markup is ASCII is taken.
        if (bytes.substr(0, 4).find('\0') != std::string::npos) return kNoByteOrderMark;
        problem->encoding = DeclaredEncoding(bytes);
        if (!ReadAsUTF8(problem->encoding)) return kOtherEncoding;
        text = bytes;
    }
    const Verdict verdict = CheckUTF8(text, problem);
    if (verdict != kText) return verdict;
    if (text.empty()) return kEmpty;
    outText->swap(text);
    return kText;
}

}  // namespace XMLText
}  // namespace Platform
