// The suite description "setup.xml" of a patch folder: the driver, critical and optional
// payloads and how the page shows them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "FileSystemPath.h"

namespace PayloadsManagerSetup {

class DataStore {
public:
    DataStore() = default;

    // Reads the suite description at setupPath into this record. True when the file is missing
    // or was parsed, whatever it held; false when it cannot be read or parsed.
    bool Load(const FileSystemPath& setupPath);

    std::vector<std::string> criticalCodes;
    std::vector<std::string> optionalCodes;
    std::map<std::string, std::string> displayMap;  // payload code to display value ("none" hides)
    std::string driverCode;
};

}  // namespace PayloadsManagerSetup
