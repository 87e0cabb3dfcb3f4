// The engine's record of one patch payload found in the patch folder: its proxy fields, its
// files and its install state.
#pragma once

#include <string>

#include "FileSystemPath.h"
#include "PayloadProxy.h"

class PayloadAccessor {
public:
    // Takes ownership of proxyData.
    PayloadAccessor(const FileSystemPath& proxyPath, const FileSystemPath& payloadPath,
                    PayloadProxy::DataStore* proxyData);
    ~PayloadAccessor();
    PayloadAccessor(const PayloadAccessor&) = delete;
    PayloadAccessor& operator=(const PayloadAccessor&) = delete;

    // Kept for the installer host's record interface; this program never changes a payload's
    // streams or access lists, so each answers false.
    bool DeleteStream();
    bool PreserveDACL();
    bool SubmitDACL();

    PayloadProxy::DataStore* mProxyData;
    FileSystemPath mProxyPath;
    FileSystemPath mPayloadPath;
    FileSystemPath mInstructionsPath;
    FileSystemPath mInstallDir;
    FileSystemPath mImagePath;
    bool mUpdateAvailable;
    bool mParentNotInstalled;      // ErrorCodes::kBasePayloadNotInstalled
    bool mAlreadyUpdated;          // ErrorCodes::kAlreadyInstalled
    bool mHigherVersionInstalled;  // ErrorCodes::kHigherPatchInstalled
};

namespace DataAccessUtilities {

// Extension data is not kept by this program: sets isExtension to false and answers false.
bool GetExtensionData(PayloadAccessor* accessor, bool& isExtension, std::string& parentFamily,
                      std::string& parentProduct, std::string& parentMinVersion,
                      std::string& parentOrvexCode, std::string& extensionType);

}  // namespace DataAccessUtilities
