#include "Platform/FolderTable.h"

namespace Platform {
bool FolderTablePath(short, FolderType, std::string&) { return false; }
bool CurrentUserHome(std::string&) { return false; }
}  // namespace Platform
