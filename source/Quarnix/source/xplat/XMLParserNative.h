// The XML reader on libxml2 and XPath. A file that is missing reads as true with nothing
// filled; a link, a folder, an over-large file, a document declaring entities or one whose markup
// passes the bounds of XMLMarkupLimits.h reads as false.
#pragma once

#include <map>
#include <string>

#include "XMLParser.h"

class XMLParserNative : public XMLParser {
public:
    explicit XMLParserNative(const std::string& filePath);

    bool FetchProxyData(PayloadProxy::DataStore& outData) override;
    bool FetchDeploymentData(Deployment::DataStore& outData) override;
    bool FetchLanguageStrings(std::map<std::string, std::string>& outStrings,
                              std::string& language) override;
    bool FetchSetupXMLData(PayloadsManagerSetup::DataStore& outData) override;

    // Prepares the XML library for the whole process: call once from main before other threads
    // start. Readers call it too, so forgetting it is safe.
    static void InitializeLibrary();
};
