/*
 * Extracts a payload code from UTF-8 text by decoding it, trimming blanks at both ends and
 * matching the rest against one fixed form. outCode is written only after a full match, so a
 * failure leaves it untouched.
 */
#include "PayloadCode.h"

#include "Platform/UniString.h"

namespace PayloadCode {
namespace {

// Control characters, zero-width characters and the byte order mark U+FEFF count as blank too.
bool IsBlank(char16_t unit) {
    return unit <= 0x20 || (unit >= 0x7F && unit <= 0xA0) || unit == 0x1680 || unit == 0x180E ||
           (unit >= 0x2000 && unit <= 0x200F) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
           unit == 0x205F || unit == 0x2060 || unit == 0x3000 || unit == 0xFEFF;
}

bool IsHexDigit(char16_t unit) {
    return (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
}

}  // namespace

bool FromText(const std::string& text, std::string* outCode) {
    Platform::UniString units;
    if (!Platform::UniString::FromUTF8(text.data(), text.size(), units)) return false;
    const std::u16string& all = units.Units();
    std::size_t begin = 0;
    std::size_t end = all.size();
    while (begin < end && IsBlank(all[begin])) ++begin;
    while (end > begin && IsBlank(all[end - 1])) --end;

    // Each x stands for one hex digit; braces and hyphens must match exactly, 38 characters in
    // all.
    static const char kForm[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    const std::size_t length = sizeof kForm - 1;
    if (end - begin != length) return false;
    std::string code;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = all[begin + i];
        if (kForm[i] == 'x' ? !IsHexDigit(unit) : unit != static_cast<char16_t>(kForm[i])) return false;
        // The cast loses nothing, as a matched unit is ASCII; letter case is kept.
        code += static_cast<char>(unit);
    }
    *outCode = code;
    return true;
}

}  // namespace PayloadCode
