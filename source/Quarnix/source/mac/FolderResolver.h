// Folder keys: symbolic names of the shared folders ("OrvexCommon", "Library", ...) turned into
// absolute folder paths.
#pragma once

#include <string>

#include "FileSystemPath.h"

namespace FolderResolver {

// True with folder set for a known key (exact text) whose lookup succeeded; false otherwise,
// folder unchanged. The keys' folders are created when missing ("OrvexCommon" creates the
// Application Support folder, not its "Orvex" folder).
bool ExpandPathKey(const std::string& key, FileSystemPath& folder);

}  // namespace FolderResolver
