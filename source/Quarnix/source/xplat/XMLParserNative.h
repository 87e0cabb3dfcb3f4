// The XML reader on libxml2 and XPath. A file that is missing reads as true with nothing
// filled; a link, a folder, or a file the reader gate refuses (Platform/XMLReaderGate.h) reads as
// false, and so does a proxy file whose payload code is no GUID in braces (PayloadCode.h).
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

    // Sends the lines of every XML read (property lists included) to the log: call it from main
    // as the log starts. Readers call it too.
    static void InitializeLibrary();
};
