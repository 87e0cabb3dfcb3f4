/*
 * Converts text between std::string and the platform's string object in both directions. Text
 * going in is cut at its first NUL, then checked as UTF-8. Text coming out is converted in two
 * passes, one that measures the bytes and one that fills a buffer of that size. The MacUtils
 * functions throw on text they cannot convert, while the two outside that namespace report it
 * through their result.
 */
#include "CFStringUtilities.h"

#include <cstring>

namespace {

// The text up to its first NUL, as the platform reads C strings.
std::string UpToFirstNUL(const std::string& text) { return std::string(text.c_str()); }

}  // namespace

namespace MacUtils {

Platform::UniStringRef UTF8StdStringCreateCFStringRef(const std::string& inString) {
    std::string text = UpToFirstNUL(inString);
    auto result = std::make_shared<Platform::UniString>();
    if (!Platform::UniString::FromUTF8(text.data(), text.size(), *result))
        throw std::runtime_error("Unable to convert std::string to CFString.");
    return result;
}

std::string CFStringRefToUTF8StdString(const Platform::UniString& inString) {
    const std::size_t length = inString.Length();
    // An empty string has to leave here, because below a count of 0 converted units means failure.
    if (length == 0) return std::string();

    // With a null buffer the call only measures: needed receives the byte count and the result is
    // the number of UTF-16 units converted.
    std::size_t needed = 0;
    std::size_t converted = inString.GetUTF8Bytes(nullptr, 0, needed);
    // A string that converts only in part (it holds an unpaired surrogate) is refused whole
    // rather than cut short at that character.
    if (converted == 0 || converted != length)
        throw std::runtime_error("Unable to get length of CFStringRef in conversion to std::string");

    std::vector<char> buffer(needed);
    std::size_t written = 0;
    if (inString.GetUTF8Bytes(buffer.data(), buffer.size(), written) == 0)
        throw std::runtime_error("Unable to extract UTF8 from CFStringRef in conversion to std::string");
    if (written != buffer.size())
        throw std::runtime_error("Extracted UTF8 length mismatch converting from CFStringRef to std::string");
    return std::string(buffer.data(), buffer.size());
}

// Works on a copy, so "a:b" gives "a/b"; a "/" already in the name stays, and the two can't be
// told apart afterwards.
bool ConvertPOSIXNameToHFSName(const std::string& inName, std::string& outName) {
    outName = inName;
    for (char& c : outName)
        if (c == ':') c = '/';
    return true;
}

std::vector<Platform::UniChar> UTF8StringToVectorUniChar(const std::string& inString) {
    Platform::UniStringRef text = UTF8StdStringCreateCFStringRef(UpToFirstNUL(inString));
    return std::vector<Platform::UniChar>(text->Units().begin(), text->Units().end());
}

}  // namespace MacUtils

bool NSStringToUTF8StdString(const Platform::UniString* inString, std::string& outString) {
    if (inString == nullptr) return false;
    std::size_t needed = 0;
    // An empty string passes, since 0 units converted equals its length of 0.
    if (inString->GetUTF8Bytes(nullptr, 0, needed) != inString->Length()) return false;
    std::string text(needed, '\0');
    std::size_t written = 0;
    inString->GetUTF8Bytes(needed == 0 ? nullptr : &text[0], needed, written);
    // outString is touched only here, after the checks that return false.
    outString.swap(text);
    return true;
}

Platform::UniStringRef UTF8StdStringToNSString(const std::string& inString) {
    std::string text = UpToFirstNUL(inString);
    auto result = std::make_shared<Platform::UniString>();
    if (!Platform::UniString::FromUTF8(text.data(), text.size(), *result)) return nullptr;
    return result;
}
