// The application bundle's default string table: Contents/Resources/Localizable.strings.
#pragma once

#include <map>
#include <string>

namespace Platform {

// Parses the text of a strings file: "key" = "value"; entries, with /* */ and // comments and
// the escapes \" \\ \n \t. A malformed entry ends the parse; what came before it is kept.
std::map<std::string, std::string> ParseStringsFile(const std::string& text);

// The main bundle's text for key, read once per process; "" when the key or the file is missing.
std::string LocalizedBundleString(const std::string& key);

// A localized text used as a format with one detail: its first "%@" (or "%s") becomes the
// detail. Nothing else of the text is interpreted, so neither text can act as a format.
std::string FormatWithDetail(const std::string& format, const std::string& detail);

}  // namespace Platform
