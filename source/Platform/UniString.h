// The platform's string object: an owned, immutable run of UTF-16 code units. It stands where
// the program hands text to or takes text from platform services.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Platform {

typedef char16_t UniChar;

class UniString {
public:
    UniString() = default;
    explicit UniString(std::u16string units) : mUnits(std::move(units)) {}
    UniString(const UniChar* units, std::size_t length) : mUnits(units, length) {}

    // Decodes UTF-8; false (out unchanged) when the bytes are not valid UTF-8: a bad lead or
    // continuation byte, a truncated sequence, an overlong form, a surrogate or a value above
    // U+10FFFF.
    static bool FromUTF8(const char* bytes, std::size_t length, UniString& out);

    std::size_t Length() const { return mUnits.size(); }
    const std::u16string& Units() const { return mUnits; }

    // Encodes the code units as UTF-8 from the start, stopping before the first one that
    // cannot be encoded (an unpaired surrogate) or that would not fit in bufferSize bytes.
    // With a null buffer nothing is written and only the sizes are counted. Returns the number
    // of code units converted; usedBytes is the number of bytes they take.
    std::size_t GetUTF8Bytes(char* buffer, std::size_t bufferSize, std::size_t& usedBytes) const;

private:
    std::u16string mUnits;
};

// The character whose UTF-8 form begins bytes, of which length are left: true, with *value and
// *size (1 to 4) set, for a valid form; false for a bad lead or continuation byte, a truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF.
bool DecodeUTF8Character(const unsigned char* bytes, std::size_t length, char32_t* value, std::size_t* size);

// A string object shared by its holders; null stands for "no string".
typedef std::shared_ptr<const UniString> UniStringRef;

}  // namespace Platform
