// Property-list files (XML) and the package information of a bundle folder.
#pragma once

#include <memory>
#include <string>

#include "Platform/PropertyList.h"

namespace MacUtils {

// Reads the XML property list at path. On success list holds the parsed value (the top-level
// type is not checked: callers test IsDictionary); on failure list is left as it was.
bool ReadPropertyListFile(const std::string& path, std::shared_ptr<Platform::PropertyList>& list);
bool ReadPropertyListFile(const std::string& path, std::shared_ptr<const Platform::PropertyList>& list);

// Writes list as an XML property list, replacing the file at path (the old file stays whole
// when writing fails).
bool WritePropertyListFile(const std::string& path, const Platform::PropertyList& list);

// The package type and creator codes of the bundle folder at path, from its "Contents/PkgInfo".
bool GetPackageInfo(const std::string& path, unsigned int& packageType, unsigned int& packageCreator);

}  // namespace MacUtils
