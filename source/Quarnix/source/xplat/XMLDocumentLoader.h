// Reads one XML file into a libxml2 document for the reader: without following a link at the
// path, without network or external entities, with the parser's complaints sent to the log.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>

namespace XMLDocumentLoader {

struct DocumentDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
typedef std::unique_ptr<xmlDoc, DocumentDeleter> DocumentPtr;

enum LoadResult {
    kLoadMissing,  // nothing at the path
    kLoaded,       // a document came back
    kLoadFailed    // unreadable, not a plain file, too large, past the markup bounds, or not parseable
};

enum ParseMode {
    kParseStrict,  // any error fails the load
    kParseRecover  // the parser repairs what it can; whatever document it builds is used
};

// Files larger than this are not read: every file the program reads is small.
const std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// Loads the file at path. A document that declares entities, or whose markup passes the bounds
// of XMLMarkupLimits.h, fails in either mode (the log says which bound and where).
LoadResult Load(const std::string& path, ParseMode mode, DocumentPtr& outDocument);

// Initialises the XML library once for the process and routes its messages on this thread to the
// log. Safe to call from any thread, any number of times.
void Initialize();

}  // namespace XMLDocumentLoader
