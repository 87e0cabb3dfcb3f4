/*
 * Runs XPath queries on a parsed libxml2 tree and copies the findings into strings, maps and
 * records. The public functions go through RunQuery, which gives either null or at least one node,
 * so they read nodeTab[0] without another check. NodeText and AttributeText copy the text out; the
 * nodes stay the document's, which must outlive the call. The functions that walk children look
 * only at the first result.
 */
#include "XMLNodeQueries.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>

#include "XMLDocumentLoader.h"

namespace {

struct XPathContextDeleter {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectDeleter {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
// Frees the result on every return path. That releases the node set, while the elements and
// attributes it points to remain in the document.
typedef std::unique_ptr<xmlXPathObject, XPathObjectDeleter> XPathResult;

// Runs query with node as context. Null unless it yields a non-empty node set (in document order).
XPathResult RunQuery(xmlNodePtr node, const std::string& query) {
    // A document without a root element gives a null node, which ends here as "nothing found".
    if (node == nullptr || node->doc == nullptr) return nullptr;
    XMLDocumentLoader::Initialize();
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(node->doc));
    if (context == nullptr) return nullptr;
    // Relative queries start from this node. A query that begins with "/" starts at the document
    // whichever node is given.
    context->node = node;
    XPathResult result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query.c_str()), context.get()));
    // A query such as count(...) yields a number and not a node set, so it counts as nothing
    // found.
    if (result == nullptr || result->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(result->nodesetval)) {
        return nullptr;
    }
    return result;
}

// The string value of a node: all the text inside an element, the value of an attribute.
bool NodeText(xmlNodePtr node, std::string& outText) {
    // The library returns an allocated copy, which has to be released with xmlFree once it is
    // assigned.
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr) return false;
    outText.assign(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return true;
}

bool AttributeText(xmlNodePtr element, const char* name, std::string& outText) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return false;
    xmlAttrPtr attribute = xmlHasProp(element, reinterpret_cast<const xmlChar*>(name));
    if (attribute == nullptr) return false;
    // libxml2 attributes begin with the same fields as nodes, and xmlNodeGetContent goes by the
    // type field, so the cast is how an attribute's value is read.
    return NodeText(reinterpret_cast<xmlNodePtr>(attribute), outText);
}

bool IsElementNamed(xmlNodePtr node, const char* name) {
    // The type test keeps out the text nodes that blanks between elements produce. The name
    // comparison is case-sensitive.
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

}  // namespace

bool GetValueForSingleValuedNode(xmlNodePtr node, const std::string& query, std::string& outValue) {
    XPathResult result = RunQuery(node, query);
    // Two matches are refused; the first is not picked.
    if (result == nullptr || result->nodesetval->nodeNr != 1) return false;
    std::string text;
    if (!NodeText(result->nodesetval->nodeTab[0], text)) return false;
    outValue = text;
    return true;
}

bool GetValueForMultipleValuedNode(xmlNodePtr node, const std::string& query,
                                   std::vector<std::string>& outValues) {
    XPathResult result = RunQuery(node, query);
    if (result == nullptr) return false;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        std::string text;
        if (!NodeText(result->nodesetval->nodeTab[i], text)) return false;
        outValues.push_back(text);
    }
    return true;
}

bool GetValueMapForMultipleValuedNode(xmlNodePtr node, const std::string& query,
                                      std::map<std::string, std::string>& outMap) {
    XPathResult result = RunQuery(node, query);
    if (result == nullptr) return false;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNodePtr found = result->nodesetval->nodeTab[i];
        std::string key;
        // The key sits on the parent: <String stringID="ok"><en>OK</en></String>, queried for en,
        // gives outMap["ok"] = "OK".
        if (!AttributeText(found->parent, "stringID", key)) continue;
        std::string text;
        if (!NodeText(found, text)) return false;
        outMap[key] = text;
    }
    return true;
}

bool GetValueForPayloadDisplayAttr(xmlNodePtr node, const std::string& query,
                                   std::map<std::string, std::string>& outMap) {
    XPathResult result = RunQuery(node, query);
    if (result == nullptr) return false;
    bool offered = false;
    for (xmlNodePtr child = result->nodesetval->nodeTab[0]->children; child != nullptr; child = child->next) {
        if (!IsElementNamed(child, "OrvexCode")) continue;
        std::string code;
        std::string display;
        if (!NodeText(child, code) || !AttributeText(child, "display", display)) continue;
        // insert leaves an existing code alone, yet offered is still set: true means that a usable
        // pair was found, not that the map grew.
        outMap.insert(std::make_pair(code, display));
        offered = true;
    }
    return offered;
}

bool GetValueForMultipleValuedConflictingProcessNode(xmlNodePtr node, const std::string& query,
                                                     std::vector<PayloadProxy::CONPROCESS>& outProcesses) {
    XPathResult result = RunQuery(node, query);
    if (result == nullptr) return false;
    bool appended = false;
    for (xmlNodePtr child = result->nodesetval->nodeTab[0]->children; child != nullptr; child = child->next) {
        if (!IsElementNamed(child, "Process")) continue;
        PayloadProxy::CONPROCESS process;
        // A child lacking its name text or the attribute is skipped, so no half-filled record is
        // appended.
        if (!NodeText(child, process.processName) || !AttributeText(child, "blocking", process.blocking)) continue;
        outProcesses.push_back(process);
        appended = true;
    }
    return appended;
}
