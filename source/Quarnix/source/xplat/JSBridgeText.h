// The text protocol between a page and the program: a call arrives as one alert text ("WISP",
// the method name and its arguments joined by "<===>"); the answer is a script assigning
// WISP.result, which the page evaluates before its alert returns.
#pragma once

#include <string>
#include <vector>

namespace JSBridgeText {

extern const char* const kBridgeWord;  // "WISP"
extern const char* const kSeparator;   // "<===>"

// The parts of a call text, split at every separator (no escaping; an empty part is kept).
std::vector<std::string> SplitCallText(const std::string& text);

// The text as the inside of a single-quoted script literal: backslash, apostrophe, line feed,
// carriage return, U+2028, U+2029 (line ends inside a literal) and NUL escaped; all else as is.
std::string EscapeResultText(const std::string& text);

// "WISP.result = '<escaped result>';", or "WISP.result = null;" for a failed call (null).
std::string ResultScript(const std::string* result);

}  // namespace JSBridgeText
