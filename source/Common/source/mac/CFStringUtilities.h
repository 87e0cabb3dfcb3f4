// Conversions between the program's UTF-8 text (std::string) and the platform's string object
// (Platform::UniString), the ones that throw and the ones that answer a status.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/UniString.h"

namespace MacUtils {

// A new string object of the text up to its first NUL, read as UTF-8. Throws
// std::runtime_error "Unable to convert std::string to CFString." when it is not valid UTF-8.
Platform::UniStringRef UTF8StdStringCreateCFStringRef(const std::string& inString);

// The UTF-8 bytes of a string object. Throws std::runtime_error when the string cannot be
// converted whole.
std::string CFStringRefToUTF8StdString(const Platform::UniString& inString);

// Always true; outName is inName with every ":" replaced by "/".
bool ConvertPOSIXNameToHFSName(const std::string& inName, std::string& outName);

// The UTF-16 code units of the text up to its first NUL; throws as
// UTF8StdStringCreateCFStringRef.
std::vector<Platform::UniChar> UTF8StringToVectorUniChar(const std::string& inString);

}  // namespace MacUtils

// False (outString unchanged) for a null string or one that has no UTF-8 form; else true with
// outString replaced by its text.
bool NSStringToUTF8StdString(const Platform::UniString* inString, std::string& outString);

// A string object of the text up to its first NUL; null when the text is not valid UTF-8.
Platform::UniStringRef UTF8StdStringToNSString(const std::string& inString);
