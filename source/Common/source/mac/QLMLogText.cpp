#include "QLMLogText.h"

#include <cstddef>

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence of more than one byte that starts at text[at], and its
// code point; 0 when the bytes there are no such sequence (a stray byte, an overlong form, a
// surrogate, a value past U+10FFFF, a sequence cut short).
std::size_t MultiByteSequence(const std::string& text, std::size_t at, unsigned long* codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return 0;
    unsigned long value = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(byte)) return 0;
        value = (value << 6) | (byte & 0x3F);
    }
    *codePoint = value;
    return length;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

std::string Escape(const std::string& text, bool keepEveryLineFeed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n' && (keepEveryLineFeed || at + 1 == text.size())) {
            out += '\n';
            ++at;
        } else if ((byte >= 0x20 && byte < 0x7F) || byte == '\t') {
            out += static_cast<char>(byte);
            ++at;
        } else if (byte < 0x80) {
            AppendEscaped(out, byte);  // C0 controls and DEL
            ++at;
        } else {
            unsigned long codePoint = 0;
            const std::size_t length = MultiByteSequence(text, at, &codePoint);
            const bool control = (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029;
            if (length == 0) {
                AppendEscaped(out, byte);
                ++at;
            } else if (control) {
                for (std::size_t i = 0; i < length; ++i) AppendEscaped(out, static_cast<unsigned char>(text[at + i]));
                at += length;
            } else {
                out.append(text, at, length);
                at += length;
            }
        }
    }
    return out;
}

}  // namespace

std::string QLM_EscapeLogText(const std::string& text) { return Escape(text, false); }

std::string QLM_EscapeLogLines(const std::string& text) { return Escape(text, true); }
