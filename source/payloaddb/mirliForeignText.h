// Text another user wrote (a value, a name from a shared file's schema, SQLite's words about that
// file) as it may go into root's log: one line, short, and telling how long it really was.
#pragma once

#include <string>

// The longest part of such a text the log keeps, in bytes before escaping.
constexpr std::size_t kMirliForeignTextShown = 120;

// text with every byte outside printable ASCII (control characters, DEL, and bytes of other
// scripts, which a terminal may read as controls) written as \xNN and a backslash as \\, so that it
// can never start a line of its own or pass for one of the log's own words; cut after
// kMirliForeignTextShown bytes, with its whole size said.
std::string mirliForeignText(const std::string& text);
