// Small text helpers shared by the program and the platform stand-ins, so that each exists once.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Platform {

bool EndsWith(const std::string& text, const std::string& tail);

// text without the blanks, tabs, carriage returns and line feeds at its start and end.
std::string Trimmed(const std::string& text);

// The folder part of a path as POSIX dirname gives it: trailing slashes and the last component
// with the slashes before it removed, "/" for "/a" and for "/". "" for an empty text or a text
// without a slash.
std::string FolderOfPath(const std::string& path);

// The names between the slashes of a path, in order, without empty ones ("/a//b/" gives "a", "b");
// "." and ".." stay as they are.
std::vector<std::string> PathComponents(const std::string& path);

// text when it has at most maxBytes bytes; otherwise its first maxBytes bytes, less a UTF-8
// character cut in two, followed by "...". Other users' texts are cut so before they are logged.
std::string CutShort(const std::string& text, std::size_t maxBytes);

// The dictionary's text for key, or "" when it has none.
std::string TextFor(const std::map<std::string, std::string>& dictionary, const std::string& key);

}  // namespace Platform
