#include "MacUtilsPropertyList.h"

namespace MacUtils {
bool ReadPropertyListFile(const std::string&, std::shared_ptr<Platform::PropertyList>&) { return false; }
bool ReadPropertyListFile(const std::string&, std::shared_ptr<const Platform::PropertyList>&) { return false; }
bool WritePropertyListFile(const std::string&, const Platform::PropertyList&) { return false; }
bool GetPackageInfo(const std::string&, unsigned int&, unsigned int&) { return false; }
}  // namespace MacUtils
