/*
 * Converts between UTF-8 bytes and the UTF-16 units a UniString holds. FromUTF8 takes all of its
 * input or none, one character at a time through DecodeUTF8Character. GetUTF8Bytes goes the other
 * way and may stop early, telling the caller how many units it took and how many bytes they need.
 */
#include "Platform/UniString.h"

#include <limits>

namespace Platform {

bool DecodeUTF8Character(const unsigned char* bytes, std::size_t length, char32_t* value, std::size_t* size) {
    if (length == 0) return false;
    const unsigned char lead = bytes[0];
    char32_t decoded;
    std::size_t extra;
    // The lead byte sets the length. 80 to BF only continue a character, C0 and C1 could only
    // begin overlong forms, and F5 upwards lies beyond U+10FFFF.
    if (lead < 0x80) {
        decoded = lead;
        extra = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        decoded = lead & 0x1F;
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        decoded = lead & 0x0F;
        extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        decoded = lead & 0x07;
        extra = 3;
    } else {
        return false;
    }
    if (length - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char next = bytes[k];
        if ((next & 0xC0) != 0x80) return false;
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        decoded = (decoded << 6) | (next & 0x3F);
    }
    if ((extra == 2 && decoded < 0x800) || (extra == 3 && decoded < 0x10000)) return false;  // overlong
    // Surrogates are halves of UTF-16 pairs and no characters, so ED A0 80 (U+D800) is refused.
    if (decoded >= 0xD800 && decoded <= 0xDFFF) return false;
    if (decoded > 0x10FFFF) return false;
    *value = decoded;
    *size = extra + 1;
    return true;
}

bool UniString::FromUTF8(const char* bytes, std::size_t length, UniString& out) {
    std::u16string units;
    // Enough for any input, as no character takes more units than bytes.
    units.reserve(length);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < length) {
        char32_t value;
        std::size_t size;
        if (!DecodeUTF8Character(p + i, length - i, &value, &size)) return false;
        if (value >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits give D83D and whose lower ten give DE00.
            value -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(value));
        }
        i += size;
    }
    // Reached only when every byte was decoded, so a failure leaves out untouched.
    out.mUnits.swap(units);
    return true;
}

std::size_t UniString::GetUTF8Bytes(char* buffer, std::size_t bufferSize, std::size_t& usedBytes) const {
    // Without a buffer nothing is written, and usedBytes tells the size needed.
    if (buffer == nullptr) bufferSize = std::numeric_limits<std::size_t>::max();
    usedBytes = 0;
    std::size_t i = 0;
    while (i < mUnits.size()) {
        char32_t value = mUnits[i];
        std::size_t unitsTaken = 1;
        if (value >= 0xD800 && value <= 0xDBFF) {
            // A high surrogate without its low one ends the conversion before it.
            if (i + 1 >= mUnits.size() || mUnits[i + 1] < 0xDC00 || mUnits[i + 1] > 0xDFFF) break;
            value = 0x10000 + ((value - 0xD800) << 10) + (mUnits[i + 1] - 0xDC00);
            unitsTaken = 2;
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
            break;
        }
        char encoded[4];
        std::size_t n;
        if (value < 0x80) {
            encoded[0] = static_cast<char>(value);
            n = 1;
        } else if (value < 0x800) {
            encoded[0] = static_cast<char>(0xC0 | (value >> 6));
            encoded[1] = static_cast<char>(0x80 | (value & 0x3F));
            n = 2;
        } else if (value < 0x10000) {
            encoded[0] = static_cast<char>(0xE0 | (value >> 12));
            encoded[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            encoded[2] = static_cast<char>(0x80 | (value & 0x3F));
            n = 3;
        } else {
            encoded[0] = static_cast<char>(0xF0 | (value >> 18));
            encoded[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            encoded[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            encoded[3] = static_cast<char>(0x80 | (value & 0x3F));
            n = 4;
        }
        // A character is written whole or not at all. usedBytes never passes bufferSize, so the
        // subtraction cannot wrap.
        if (bufferSize - usedBytes < n) break;
        if (buffer != nullptr)
            for (std::size_t k = 0; k < n; ++k) buffer[usedBytes + k] = encoded[k];
        usedBytes += n;
        i += unitsTaken;
    }
    // Less than the number of units when the conversion stopped early; a caller can go on from
    // this index.
    return i;
}

}  // namespace Platform
