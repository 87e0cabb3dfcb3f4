/*
 * Fills the suite description from setup.xml: Load makes a native XML parser for the path, lets it
 * write into this very record and returns the parser's result as its own.
 */
#include "PayloadsManagerSetup.h"

#include <memory>

#include "QLMLogger.h"
#include "XMLParserNative.h"

namespace PayloadsManagerSetup {

bool DataStore::Load(const FileSystemPath& setupPath) {
    QLM_Logger_Log("%s: %s: Called PayloadsManagerSetup::DataStore::Load called with SetupXML path as %s\n",
                   "QLM", "_info_", setupPath.AsUTF8String().c_str());
    std::unique_ptr<XMLParser> reader(new XMLParserNative(setupPath.AsNative()));
    QLM_Logger_Log("%s: %s: Returning from PayloadsManagerSetup::DataStore::Load\n", "QLM", "_info_");
    return reader->FetchSetupXMLData(*this);
}

}  // namespace PayloadsManagerSetup
