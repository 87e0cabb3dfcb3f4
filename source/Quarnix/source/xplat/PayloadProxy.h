// The fields of one proxy file (PayloadProxy::DataStore) and one conflicting application named
// in it (PayloadProxy::CONPROCESS).
#pragma once

#include <string>
#include <vector>

#include "FileSystemPath.h"

namespace PayloadProxy {

// One application that must not run while the payload is installed.
struct CONPROCESS {
    std::string processName;  // a pattern matched at the start of a running application's name
    std::string blocking;     // "1": must be quit first; anything else: only a warning

    CONPROCESS() = default;
    CONPROCESS(const CONPROCESS& other) = default;
    CONPROCESS& operator=(const CONPROCESS& other) = default;
    ~CONPROCESS() = default;
};

class DataStore {
public:
    DataStore() = default;

    // Reads the proxy file at proxyPath into this record (not emptied first). True when the file
    // is missing or every required item was read.
    bool Load(const FileSystemPath& proxyPath);

    std::string family;
    std::string satisfiesProductName;
    std::string productName;  // cut before "_" + productVersion
    std::string productVersion;
    std::string extendsType;
    std::string orvexCode;
    std::string parentOrvexCode;
    std::string parentProductName;
    std::vector<std::string> upgrades;
    std::string totalSize;  // decimal bytes, as text
    std::vector<CONPROCESS> conProcesses;
};

}  // namespace PayloadProxy
