/*
 * Copies the leading bytes one at a time, escaping as it goes, and adds the full size only when
 * something was cut.
 */
#include "mirliForeignText.h"

#include <cstdio>

std::string mirliForeignText(const std::string& text) {
    const std::size_t shown = text.size() < kMirliForeignTextShown ? text.size() : kMirliForeignTextShown;
    std::string result;
    result.reserve(shown + 32);
    for (std::size_t at = 0; at < shown; ++at) {
        // Unsigned, since where char is signed a byte such as 0xe9 would turn negative and print
        // as ffffffe9.
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte == '\\') {
            result += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            result += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            result += escaped;
        }
    }
    if (shown < text.size()) result += "... (" + std::to_string(text.size()) + " bytes in all)";
    return result;
}
