#include "JSBridgeText.h"

#include "SplitStrings.h"

namespace JSBridgeText {

const char* const kBridgeWord = "WISP";
const char* const kSeparator = "<===>";

std::vector<std::string> SplitCallText(const std::string& text) {
    std::vector<std::string> parts;
    SplitStrings(parts, text, kSeparator);
    // An empty text is one empty part: a call without even the bridge word.
    if (parts.empty()) parts.push_back(std::string());
    return parts;
}

std::string EscapeResultText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8 + 8);
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': escaped += "\\\\"; continue;
            case '\'': escaped += "\\'"; continue;
            case '\n': escaped += "\\n"; continue;
            case '\r': escaped += "\\r"; continue;
            // The answer travels as a C string; a NUL would cut it short.
            case '\0': escaped += "\\x00"; continue;
            default: break;
        }
        // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line inside a literal as well.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            escaped += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        escaped += c;
    }
    return escaped;
}

std::string ResultScript(const std::string* result) {
    if (result == nullptr) return std::string(kBridgeWord) + ".result = null;";
    return std::string(kBridgeWord) + ".result = '" + EscapeResultText(*result) + "';";
}

}  // namespace JSBridgeText
