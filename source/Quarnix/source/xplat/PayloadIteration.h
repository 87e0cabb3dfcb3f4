// Finding the proxy files of a patch folder's "extensions" folder and loading each into a
// PayloadAccessor.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "FileSystemPath.h"
#include "PayloadProxyFileConstants.h"

class PayloadAccessor;

namespace PayloadIteration {

static const std::string kProxyFileExtension = ".proxy.xml";
static const std::string kMiniProxyFileExtension = ".boot.xml";

// Fills outPairs with (proxy file, payload image) for each subfolder of payloadsDir that holds a
// proxy file of the given type. False when a folder cannot be listed or an entry's type read.
bool EnumerateTorvProxyAndPayloadPaths(const FileSystemPath& payloadsDir,
                                       PayloadProxyFileConstants::ProxyFileType type,
                                       std::vector<std::pair<FileSystemPath, FileSystemPath> >& outPairs);

// Loads one PayloadAccessor per proxy file (the caller owns them). Proxies that fail to load go
// to outFailed. The three text lists are appended to. True when nothing failed: every proxy file
// loaded and the folder was read whole (a folder that does not exist holds no patches).
bool LoadPayloadAccessors(const FileSystemPath& payloadsDir,
                          PayloadProxyFileConstants::ProxyFileType type,
                          std::vector<PayloadAccessor*>& outAccessors,
                          std::vector<std::pair<FileSystemPath, FileSystemPath> >& outFailed,
                          std::vector<std::string>& instructionPaths,
                          std::vector<std::string>& imagePaths,
                          std::vector<std::string>& instructionCodes);

}  // namespace PayloadIteration
