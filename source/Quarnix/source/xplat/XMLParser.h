// The XML reader's interface: one reader per file; each fetch reads and parses the file again.
#pragma once

#include <map>
#include <string>

#include "DeploymentDataStore.h"
#include "PayloadProxy.h"
#include "PayloadsManagerSetup.h"

class XMLParser {
public:
    explicit XMLParser(const std::string& filePath) : mFilePath(filePath) {}
    virtual ~XMLParser() = default;
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    virtual bool FetchProxyData(PayloadProxy::DataStore& outData) = 0;
    virtual bool FetchDeploymentData(Deployment::DataStore& outData) = 0;
    // Adds the strings of one language (identifier to text) to outStrings.
    virtual bool FetchLanguageStrings(std::map<std::string, std::string>& outStrings,
                                      std::string& language) = 0;
    virtual bool FetchSetupXMLData(PayloadsManagerSetup::DataStore& outData) = 0;

protected:
    const std::string mFilePath;
};
