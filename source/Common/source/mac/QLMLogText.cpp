/*
 * Rewrites text byte by byte into a form that is fit for the log. Both public functions run the
 * same loop and differ only in which line feeds survive: one at the very end, or every one. Bytes
 * below 0x80 are judged singly; the rest go through the UTF-8 decoder, so a valid character is
 * copied or escaped as a whole.
 */
#include "QLMLogText.h"

#include <cstddef>

#include "Platform/UniString.h"

namespace {

// The high four bits pick the first digit and the low four the second: 0x1B gives \x1b.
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
            char32_t codePoint = 0;
            std::size_t length = 0;
            if (!Platform::DecodeUTF8Character(reinterpret_cast<const unsigned char*>(text.data()) + at,
                                               text.size() - at, &codePoint, &length)) {
                // Moving on by a single byte lets a valid character right behind a broken one
                // still be recognised.
                AppendEscaped(out, byte);  // a byte that begins no valid UTF-8 character
                ++at;
            } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029) {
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
