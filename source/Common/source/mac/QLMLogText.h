// The text of a log entry as it goes into the log: every entry one line, whatever the names and
// file contents of other users that a message carries.
#pragma once

#include <string>

// text with every byte that could end a line or steer a terminal written as \xNN (two lower-case
// hex digits): the C0 controls (a line feed, carriage return, escape, bell ...) but a line feed
// that is text's very last byte and the tab, which moves on along the line and which messages of
// the program's own carry, DEL, the C1 controls as UTF-8 encodes them (U+0080 to U+009F,
// each of their two bytes), the line and paragraph separators U+2028 and U+2029 (each of their
// three bytes), and every byte that is not part of valid UTF-8. Everything else, letters of any
// script among it, stays as it is, and so does a backslash: the log is read by people, never
// parsed back.
std::string QLM_EscapeLogText(const std::string& text);

// The same for a text of whole lines (a log carried over from an earlier run): every line feed is
// kept, everything else is escaped as above.
std::string QLM_EscapeLogLines(const std::string& text);
