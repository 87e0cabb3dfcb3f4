// Reads one XML file into a libxml2 document for the reader: a plain file, never through a link
// at its path, handed to the platform's reader gate (Platform/XMLReaderGate.h), whose lines go to
// the log.
#pragma once

#include <string>

#include "Platform/XMLReaderGate.h"

namespace XMLDocumentLoader {

typedef Platform::XMLDocumentPtr DocumentPtr;

enum LoadResult {
    kLoadMissing,  // nothing at the path
    kLoaded,       // a document came back
    kLoadFailed    // unreadable, not a plain file, too large, refused by the gate, or not parseable
};

enum ParseMode {
    kParseStrict,  // any error fails the load
    kParseRecover  // the parser repairs what it can; whatever document it builds is used
};

// Loads the file at path; the gate's refusals and the library's messages on it go to the log.
LoadResult Load(const std::string& path, ParseMode mode, DocumentPtr& outDocument);

// Sends the reader gate's lines to the log. Safe to call from any thread, any number of times.
void Initialize();

}  // namespace XMLDocumentLoader
