#include "PayloadsManagerUtils.h"

namespace PayloadsManagerUtils {

bool BlindCopyProxyFile(FileSystemPath&, FileSystemPath&) { return false; }
bool BlindDeleteProxyFile(FileSystemPath&, FileSystemPath&) { return false; }
bool BlindCopyFolder(FileSystemPath&, FileSystemPath&) { return false; }
bool BlindCopyExtensions(FileSystemPath&, FileSystemPath&, std::string&) { return false; }

}  // namespace PayloadsManagerUtils
