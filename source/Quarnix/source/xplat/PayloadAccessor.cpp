/*
 * Sets up and tears down a payload's record; the remaining functions give fixed answers and change
 * nothing but isExtension.
 */
#include "PayloadAccessor.h"

// A record starts as updatable, with none of the three contrary flags set.
PayloadAccessor::PayloadAccessor(const FileSystemPath& proxyPath, const FileSystemPath& payloadPath,
                                 PayloadProxy::DataStore* proxyData)
    : mProxyData(proxyData),
      mProxyPath(proxyPath),
      mPayloadPath(payloadPath),
      mUpdateAvailable(true),
      mParentNotInstalled(false),
      mAlreadyUpdated(false),
      mHigherVersionInstalled(false) {}

// proxyData must come from new and have no other owner; null is harmless here.
PayloadAccessor::~PayloadAccessor() { delete mProxyData; }

bool PayloadAccessor::DeleteStream() { return false; }

bool PayloadAccessor::PreserveDACL() { return false; }

bool PayloadAccessor::SubmitDACL() { return false; }

namespace DataAccessUtilities {

bool GetExtensionData(PayloadAccessor* /*accessor*/, bool& isExtension, std::string& /*parentFamily*/,
                      std::string& /*parentProduct*/, std::string& /*parentMinVersion*/,
                      std::string& /*parentOrvexCode*/, std::string& /*extensionType*/) {
    isExtension = false;
    return false;
}

}  // namespace DataAccessUtilities
