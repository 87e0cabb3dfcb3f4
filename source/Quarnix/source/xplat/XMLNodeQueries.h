// The reader's node functions: each runs one XPath query with a node (the document's root
// element) as context and turns the result into program values. Each answers false without
// touching its output when the query fails or finds nothing.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

#include "PayloadProxy.h"

// Exactly one result, with text: its text goes to outValue.
bool GetValueForSingleValuedNode(xmlNodePtr node, const std::string& query, std::string& outValue);

// Appends the text of every result in document order; stops with false at a result without text.
bool GetValueForMultipleValuedNode(xmlNodePtr node, const std::string& query,
                                   std::vector<std::string>& outValues);

// Sets outMap[parent's "stringID"] = text for every result; a later result replaces an earlier one
// with the same key; a parent without "stringID" adds nothing.
bool GetValueMapForMultipleValuedNode(xmlNodePtr node, const std::string& query,
                                      std::map<std::string, std::string>& outMap);

// Among the "OrvexCode" children of the first result, inserts code -> "display" attribute for
// each that has one; an earlier value for a code stays.
bool GetValueForPayloadDisplayAttr(xmlNodePtr node, const std::string& query,
                                   std::map<std::string, std::string>& outMap);

// Appends one record per "Process" child of the first result that has a "blocking" attribute.
bool GetValueForMultipleValuedConflictingProcessNode(xmlNodePtr node, const std::string& query,
                                                     std::vector<PayloadProxy::CONPROCESS>& outProcesses);
