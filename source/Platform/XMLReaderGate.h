// The one road from an XML file's bytes to a parsed document, below every reader (the proxy,
// suite and string files, property lists): the bytes are decoded to UTF-8 (XMLText.h), that text
// is scanned (XMLMarkupLimits.h) and the XML library parses that same text, told it is UTF-8, with
// no network, no other file and no document type read. A text is refused before it is parsed, with
// one log line naming it and saying why, when it is too large, in an encoding the gate does not
// take, holds a character XML does not allow, has markup declarations or passes the markup bounds;
// at most a few of the library's messages on one text reach the log. Reading a text then costs in
// proportion to its size.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Platform {

struct XMLDocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
typedef std::unique_ptr<xmlDoc, XMLDocumentFree> XMLDocumentPtr;

// Texts larger than this, before or after decoding, are refused: the library cuts a construct
// longer than 10,000,000 bytes short and reads on from inside it, where the scan passed over.
const std::size_t kMaxXMLTextBytes = 8 * 1024 * 1024;

enum class XMLParseMode {
    kStrict,  // a text that is not well formed (its namespaces included) gives no document
    kRecover  // the library repairs what it can; whatever document it builds is given
};

struct XMLReadOptions {
    XMLParseMode mode = XMLParseMode::kStrict;
    // How many of the library's messages on one text reach the log, each with the text's name and
    // line; one more line says how many were left out. With 0 none does, nor the line that says a
    // text is not well formed.
    std::size_t loggedMessages = 10;
};

// Reads the XML document bytes hold; name stands for the text in log lines (its path, or what it
// is). True with *outDocument set when a document came back; false with *outDocument empty when
// the text was refused or gave none. Any thread may read at once.
bool ReadXMLDocument(const std::string& bytes, const std::string& name, const XMLReadOptions& options,
                     XMLDocumentPtr* outDocument);

// Where the gate's lines go, one line (without its line end) a call; until this is set they are
// dropped. The program sets it as it starts; setting it again, from any thread, is harmless. The
// library's messages on this thread outside a read go there too from now on.
void SetXMLReaderLog(void (*log)(const std::string& line));

}  // namespace Platform
