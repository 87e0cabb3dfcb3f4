// Constants of the proxy files: the platform name and which files of a payload folder count as
// proxy files.
#pragma once

#include <string>

namespace PayloadProxyFileConstants {

static const std::string kPlatformOSX = "OSX";
static const std::string kPlatformCurrent = kPlatformOSX;

// Data keys under which an installed payload records its base product.
static const std::string kExtensionParentFamily = "ExtensionFamily";
static const std::string kExtensionParentProduct = "ExtensionProduct";

// Which entries of a payload folder the enumeration takes as proxy files.
enum ProxyFileType {
    kProxyFileTypeFull = 1,  // only ".proxy.xml" files; what the program uses
    kProxyFileTypeMini = 2,  // only ".boot.xml" files
    kProxyFileTypeAny = 3    // both, a ".boot.xml" name tested first (so is any other value)
};

}  // namespace PayloadProxyFileConstants
