/*
 * Fills the program's data stores from one XML file by running fixed XPath queries on the document
 * that XMLDocumentLoader returns. No document is kept between calls, so one fetch does not depend
 * on another. A missing file counts as success and leaves the output as it was; a file that cannot
 * be loaded gives false. Language strings are parsed in recover mode, the other data strictly.
 */
#include "XMLParserNative.h"

#include <libxml/tree.h>

#include "PayloadCode.h"
#include "Platform/TextHelpers.h"
#include "QLMLogger.h"
#include "XMLDocumentLoader.h"
#include "XMLNodeQueries.h"

namespace {

using XMLDocumentLoader::DocumentPtr;

// Enough of a code that is no GUID to recognise it in the log.
const std::size_t kMaxLoggedCodeBytes = 64;

// PropertyQuery("OrvexCode") gives /PayloadInfo/InstallerProperties/Property[@name="OrvexCode"].
// The name is inserted unescaped, so it must hold no double quote; the callers pass literals.
std::string PropertyQuery(const char* name) {
    return std::string("/PayloadInfo/InstallerProperties/Property[@name=\"") + name + "\"]";
}

// Drops everything from the first "_<version>" on: "Photo_10.0.1_Mac" with 10.0.1 is "Photo".
void CutVersionFromProductName(std::string& productName, const std::string& version) {
    if (productName.empty()) return;
    std::string::size_type at = productName.find("_" + version);
    // A name that does not contain the version stays whole.
    if (at != std::string::npos) productName.erase(at);
}

// A language is used as an element name in the query, so only a plain name is taken: letters,
// digits, "_", "-" and ".", beginning with a letter or "_".
bool IsPlainElementName(const std::string& name) {
    // The name is joined into an XPath query, where "/", "[" or "*" would change what is selected.
    // "en_US" passes; "en US", "a/b" and the empty text do not.
    if (name.empty()) return false;
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(name[0]) && name[0] != '_') return false;
    for (char c : name) {
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

XMLParserNative::XMLParserNative(const std::string& filePath) : XMLParser(filePath) {}

// Load and RunQuery do this themselves, so the fetches also work when it was not called first.
void XMLParserNative::InitializeLibrary() { XMLDocumentLoader::Initialize(); }

bool XMLParserNative::FetchProxyData(PayloadProxy::DataStore& outData) {
    DocumentPtr document;
    XMLDocumentLoader::LoadResult loaded = XMLDocumentLoader::Load(mFilePath, XMLDocumentLoader::kParseStrict, document);
    // The return value does not tell a missing file from one that was read; a caller can see the
    // difference only in outData.
    if (loaded == XMLDocumentLoader::kLoadMissing) return true;
    if (loaded != XMLDocumentLoader::kLoaded) return false;
    // The root belongs to document and is valid only as long as that lives. It may be null, which
    // the queries treat as nothing found.
    xmlNodePtr root = xmlDocGetRootElement(document.get());

    // The code is the payload's key in Mirl and the installer host's code list: a text that is no
    // single GUID (blanks, invisible characters, a list, a megabyte) makes a file without its code.
    std::string text;
    if (!GetValueForSingleValuedNode(root, PropertyQuery("OrvexCode"), text)) return false;
    if (!PayloadCode::FromText(text, &outData.orvexCode)) {
        QLM_Logger_Log("%s: %s: XML reader: %s has a payload code that is no GUID in braces: \"%s\"; not read\n",
                       "QLM", "_info_", mFilePath.c_str(), Platform::CutShort(text, kMaxLoggedCodeBytes).c_str());
        return false;
    }
    // From the code down to the satisfied product name every value is required. A false return
    // partway leaves the fields read so far in outData, so it must not be used then.
    if (!GetValueForSingleValuedNode(root, PropertyQuery("ProductVersion"), outData.productVersion)) return false;
    bool haveName = GetValueForSingleValuedNode(root, PropertyQuery("ProductName"), outData.productName);
    // The version has to be read before this step, because it is the text searched for in the
    // name.
    CutVersionFromProductName(outData.productName, outData.productVersion);
    if (!haveName) return false;
    if (!GetValueForSingleValuedNode(root, "/PayloadInfo/Satisfies/ProductInfo/Family", outData.family)) return false;
    if (!GetValueForSingleValuedNode(root, "/PayloadInfo/Satisfies/ProductInfo/ProductName",
                                     outData.satisfiesProductName)) {
        return false;
    }

    // The results from here on are ignored: these elements are optional, and an absent one leaves
    // its field unchanged.
    GetValueForSingleValuedNode(root, "/PayloadInfo/Extends/@type", outData.extendsType);
    GetValueForSingleValuedNode(root, "/PayloadInfo/Extends/ParentProductInfo/OrvexCode", outData.parentOrvexCode);
    GetValueForSingleValuedNode(root, "/PayloadInfo/Extends/ParentProductInfo/ProductName", outData.parentProductName);
    // Texts are appended, so a store that is used again keeps its earlier entries.
    GetValueForMultipleValuedNode(root, "/PayloadInfo/Upgrades", outData.upgrades);
    GetValueForSingleValuedNode(root, "/PayloadInfo/InstallDestinationMetadata/TotalSize", outData.totalSize);
    GetValueForMultipleValuedConflictingProcessNode(root, "/PayloadInfo/ConflictingProcesses/OSX",
                                                    outData.conProcesses);
    QLM_Logger_Log("%s: %s:  ---- FOUND THE CONFLICTING PROCESSES\n", "QLM", "_info_");
    return true;
}

bool XMLParserNative::FetchDeploymentData(Deployment::DataStore& /*outData*/) {
    DocumentPtr document;
    XMLDocumentLoader::LoadResult loaded = XMLDocumentLoader::Load(mFilePath, XMLDocumentLoader::kParseStrict, document);
    return loaded != XMLDocumentLoader::kLoadFailed;
}

bool XMLParserNative::FetchLanguageStrings(std::map<std::string, std::string>& outStrings, std::string& language) {
    DocumentPtr document;
    XMLDocumentLoader::LoadResult loaded = XMLDocumentLoader::Load(mFilePath, XMLDocumentLoader::kParseRecover, document);
    if (loaded == XMLDocumentLoader::kLoadMissing) return true;
    if (loaded != XMLDocumentLoader::kLoaded) return false;
    // This test follows the load, so a missing file answers true even for a name that would be
    // refused here.
    if (!IsPlainElementName(language)) return false;
    // For "en_US" the query is /Localization/String/en_US. A language without a keyed or unkeyed
    // match gives false.
    return GetValueMapForMultipleValuedNode(xmlDocGetRootElement(document.get()),
                                            "/Localization/String/" + language, outStrings);
}

bool XMLParserNative::FetchSetupXMLData(PayloadsManagerSetup::DataStore& outData) {
    DocumentPtr document;
    XMLDocumentLoader::LoadResult loaded = XMLDocumentLoader::Load(mFilePath, XMLDocumentLoader::kParseStrict, document);
    if (loaded == XMLDocumentLoader::kLoadMissing) return true;
    if (loaded != XMLDocumentLoader::kLoaded) return false;
    xmlNodePtr root = xmlDocGetRootElement(document.get());

    // None of these results is checked, so a file that parses but lacks some or all of the parts
    // still answers true. Two codes under Driver leave driverCode unchanged, as a single match is
    // required.
    GetValueForSingleValuedNode(root, "/PayloadInfo/Driver/OrvexCode", outData.driverCode);
    GetValueForMultipleValuedNode(root, "/PayloadInfo/Critical/OrvexCode", outData.criticalCodes);
    GetValueForMultipleValuedNode(root, "/PayloadInfo/Optional/OrvexCode", outData.optionalCodes);
    // The three calls share one map in which the first entry for a code stays, so their order sets
    // the precedence: a code listed under both Driver and Optional keeps the display value from
    // Driver.
    GetValueForPayloadDisplayAttr(root, "/PayloadInfo/Driver", outData.displayMap);
    GetValueForPayloadDisplayAttr(root, "/PayloadInfo/Critical", outData.displayMap);
    GetValueForPayloadDisplayAttr(root, "/PayloadInfo/Optional", outData.displayMap);
    return true;
}
