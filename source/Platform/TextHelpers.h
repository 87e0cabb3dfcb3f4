// Small text helpers shared by the program and the platform stand-ins, so that each exists once.
#pragma once

#include <map>
#include <string>

namespace Platform {

bool EndsWith(const std::string& text, const std::string& tail);

// text without the blanks, tabs, carriage returns and line feeds at its start and end.
std::string Trimmed(const std::string& text);

// The folder part of a path as POSIX dirname gives it: trailing slashes and the last component
// with the slashes before it removed, "/" for "/a" and for "/". "" for an empty text or a text
// without a slash.
std::string FolderOfPath(const std::string& path);

// The dictionary's text for key, or "" when it has none.
std::string TextFor(const std::map<std::string, std::string>& dictionary, const std::string& key);

}  // namespace Platform
