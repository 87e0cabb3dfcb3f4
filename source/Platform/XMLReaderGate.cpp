/*
 * Turns a file's bytes into a parsed document in three steps, any of which can end the read:
 * decoding to UTF-8, the markup scan, then the libxml2 parse of that same text. The first two turn
 * a refusing verdict into one log line, so the parser meets only text that passed both. While it
 * parses, the library's messages reach the log through handlers holding a counter that lives on
 * Parse's stack; outside a read the same handlers hold null. The log function is one atomic
 * pointer for the whole process, and the library is set up once, before the first read or log
 * change.
 */
#include "Platform/XMLReaderGate.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "Platform/TextHelpers.h"
#include "Platform/XMLMarkupLimits.h"
#include "Platform/XMLText.h"

namespace Platform {
namespace {

std::atomic<void (*)(const std::string&)> gLog{nullptr};

void Log(const std::string& line) {
    // Loaded once into a local, so that a change of log on another thread cannot come between the
    // test and the call.
    if (void (*log)(const std::string&) = gLog.load()) log(line);
}

void Refused(const std::string& name, const std::string& why) { Log("XML reader: " + name + " " + why + "; not read"); }

std::string AtLine(const std::string& what, std::size_t line) { return what + " (line " + std::to_string(line) + ")"; }

// ---- the library's messages ----

const std::size_t kMaxMessageBytes = 400;

// The library's messages on one text: the first few are logged, the others counted.
struct Messages {
    // A reference: the name given to Parse has to outlive the parse.
    const std::string& name;
    // The limit on logged lines, not a tally; count is the tally, and takes in the messages that
    // were not logged.
    std::size_t logged;
    std::size_t count;
};

void Take(Messages* messages, int line, const char* text) {
    // A std::string must not be built from null, so a message without text becomes an empty one.
    std::string message = text != nullptr ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    message = CutShort(message, kMaxMessageBytes);
    if (messages == nullptr) {  // outside a read: the program's own queries, not a text's
        Log("XML library: " + message);
    } else if (++messages->count <= messages->logged) {
        // The count rises before the test: with logged at 10, messages 1 to 10 get here and the
        // 11th is only counted.
        Log("XML parser: " + messages->name + " line " + std::to_string(line) + ": " + message);
    }
}

void OnStructuredMessage(void* context, xmlErrorPtr error) {
    if (error != nullptr) Take(static_cast<Messages*>(context), error->line, error->message);
}

void OnGenericMessage(void* context, const char* format, ...) {
    // One byte over the limit for the terminator; vsnprintf truncates a longer message to 400
    // characters.
    char text[kMaxMessageBytes + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // This handler is given no position, so the line is passed as 0.
    Take(static_cast<Messages*>(context), 0, text);
}

// The library keeps its message handlers per thread, and also sends there what it reports
// without a parser at hand (about declarations, for one), whatever a parser's options ask.
void RouteMessages(Messages* messages) {
    // libxml2 prefers the structured handler for its errors; the generic one takes what the
    // library prints as plain text. Both get the same context, so both feed one count.
    xmlSetStructuredErrorFunc(messages, OnStructuredMessage);
    xmlSetGenericErrorFunc(messages, OnGenericMessage);
}

// ---- the library's set-up ----

// No text may pull in another file or a network resource.
xmlParserInputPtr RefuseExternalEntity(const char* url, const char* /*id*/, xmlParserCtxtPtr /*parser*/) {
    Log("XML parser: refused to load external entity " + CutShort(url != nullptr ? url : "(none)", kMaxMessageBytes));
    return nullptr;
}

void InitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Has to finish before several threads parse; call_once holds other callers back until it
        // has.
        xmlInitParser();
        // The loader belongs to the whole process, not to one parser, so it also governs any other
        // use of libxml2 in the program.
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
}

// ---- the parse ----

struct Declarations {
    bool met = false;
    int line = 0;
};

// Behind the scan, inside the library: should a declaration ever reach it, the library stops
// there, before it builds anything of it.
void StopAtDeclaration(void* context) {
    // The context is the parser itself, libxml2's default, which Parse leaves as it is. Parse's
    // Declarations hangs on its _private field.
    xmlParserCtxtPtr parser = static_cast<xmlParserCtxtPtr>(context);
    Declarations* declarations = static_cast<Declarations*>(parser->_private);
    // Only the first declaration sets the line, and it is read before xmlStopParser changes the
    // parser's input.
    if (!declarations->met && parser->input != nullptr) declarations->line = parser->input->line;
    declarations->met = true;
    xmlStopParser(parser);
}

void OnElementDeclaration(void* context, const xmlChar*, int, xmlElementContentPtr) { StopAtDeclaration(context); }

void OnAttributeDeclaration(void* context, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                            xmlEnumerationPtr values) {
    xmlFreeEnumeration(values);  // the handler owns them
    StopAtDeclaration(context);
}

void OnEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    StopAtDeclaration(context);
}

void OnUnparsedEntityDeclaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    StopAtDeclaration(context);
}

void OnNotationDeclaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    StopAtDeclaration(context);
}

// Parses text, which the scan has read: UTF-8 the library is told to keep to, whatever its
// declaration says.
bool Parse(const std::string& text, const std::string& name, const XMLReadOptions& options,
           XMLDocumentPtr* outDocument) {
    // The cast to int cannot overflow: Decode has already held the text to kMaxXMLTextBytes,
    // 8,388,608 bytes.
    xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (parser == nullptr) return false;
    Declarations declarations;
    parser->_private = &declarations;
    // XML_PARSE_IGNORE_ENC matters for text that came as UTF-16: its declaration may still say so,
    // though the bytes are now UTF-8, and without the option the library would act on that name.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC |
                                  (options.mode == XMLParseMode::kRecover ? XML_PARSE_RECOVER : 0));
    // The handler table is this parser's own copy, so other parsers keep theirs. These replace the
    // default handlers, which would store the declarations in the document.
    parser->sax->elementDecl = OnElementDeclaration;
    parser->sax->attributeDecl = OnAttributeDeclaration;
    parser->sax->entityDecl = OnEntityDeclaration;
    parser->sax->unparsedEntityDecl = OnUnparsedEntityDeclaration;
    parser->sax->notationDecl = OnNotationDeclaration;

    Messages messages{name, options.loggedMessages, 0};
    RouteMessages(&messages);
    xmlParseDocument(parser);
    // messages is a local, so the thread's handlers must let go of it before Parse returns; a
    // later message would otherwise go through a dangling pointer.
    RouteMessages(nullptr);
    // xmlFreeParserCtxt does not free the document, so it gets an owner here that releases it on
    // each early return below.
    XMLDocumentPtr document(parser->myDoc);
    parser->myDoc = nullptr;
    // A namespace error, such as an undeclared prefix, clears nsWellFormed alone, so both flags
    // are needed; they must be read before the parser is freed.
    const bool wellFormed = parser->wellFormed != 0 && parser->nsWellFormed != 0;
    xmlFreeParserCtxt(parser);

    // With logged at 10 and 14 messages counted, the line reports 4 left out.
    if (messages.logged > 0 && messages.count > messages.logged)
        Log("XML parser: " + name + ": " + std::to_string(messages.count - messages.logged) +
            " more messages left out");
    // Comes before the mode is looked at, so that a parse stopped at a declaration gives no
    // document even in kRecover.
    if (declarations.met) {
        Refused(name, AtLine("has markup declarations in its document type", declarations.line));
        return false;
    }
    if (!wellFormed && options.loggedMessages > 0) Log("XML reader: " + name + " is not well formed");
    if (document == nullptr || (!wellFormed && options.mode == XMLParseMode::kStrict)) return false;
    *outDocument = std::move(document);
    return true;
}

// ---- what is refused before the parse ----

bool Decoded(const std::string& bytes, const std::string& name, std::string* text) {
    XMLText::Problem problem;
    switch (XMLText::Decode(bytes, kMaxXMLTextBytes, text, &problem)) {
        case XMLText::kText:
            return true;
        case XMLText::kEmpty:
            Log("XML reader: " + name + " is empty");
            return false;
        case XMLText::kTooLarge:
            Log("XML reader: " + name + " is too large");
            return false;
        case XMLText::kNoByteOrderMark:
            Refused(name, "is in UTF-16 or UTF-32 without a byte-order mark");
            return false;
        // The name is copied from the file and may be as long as its declaration, hence the cut.
        case XMLText::kOtherEncoding:
            Refused(name, "declares the encoding \"" + CutShort(problem.encoding, 40) +
                              "\" (only UTF-8, US-ASCII and UTF-16 with its byte-order mark are read)");
            return false;
        case XMLText::kInvalidUTF8:
            Refused(name, "is not valid UTF-8");
            return false;
        case XMLText::kInvalidUTF16:
            Refused(name, "is not valid UTF-16");
            return false;
        case XMLText::kNotXMLCharacter:
            Refused(name, AtLine("holds a character XML does not allow", problem.line));
            return false;
    }
    // The switch has no default: a verdict added without a case ends here and the text is refused.
    return false;
}

bool WithinMarkupLimits(const std::string& text, const std::string& name) {
    namespace Limits = XMLMarkupLimits;
    std::size_t line = 0;
    std::string why;
    switch (Limits::Check(text, &line)) {
        case Limits::kWithinLimits:
            return true;
        case Limits::kTooManyAttributes:
            why = "has an element with more than " + std::to_string(Limits::kMaxAttributesPerElement) + " attributes";
            break;
        case Limits::kTooManyNamespaces:
            why = "declares more than " + std::to_string(Limits::kMaxNamespaceDeclarations) + " namespaces";
            break;
        case Limits::kDocumentTypeDeclarations:
            why = "has markup declarations in its document type";
            break;
        case Limits::kMalformedDeclaration:
            why = "has an XML declaration that does not end with \"?>\"";
            break;
        case Limits::kMalformedInstruction:
            why = "has a processing instruction without a target name";
            break;
        case Limits::kMalformedDocumentType:
            why = "has a document type line other than a name and its identifiers";
            break;
        case Limits::kUnclosedConstruct:
            why = "has a comment, character data section or processing instruction that is never closed";
            break;
    }
    // A verdict added without a case above also gets here, and is refused with an empty reason.
    Refused(name, AtLine(why, line));
    return false;
}

}  // namespace

bool ReadXMLDocument(const std::string& bytes, const std::string& name, const XMLReadOptions& options,
                     XMLDocumentPtr* outDocument) {
    InitializeOnce();
    // Parse sets *outDocument only on success, so this is what empties one still holding an
    // earlier document when the read fails.
    outDocument->reset();
    std::string text;
    // The order matters: the scan expects the valid UTF-8 that only a successful Decoded leaves in
    // text.
    if (!Decoded(bytes, name, &text) || !WithinMarkupLimits(text, name)) return false;
    return Parse(text, name, options, outDocument);
}

void SetXMLReaderLog(void (*log)(const std::string& line)) {
    InitializeOnce();
    gLog.store(log);
    // Sets the handlers of the calling thread only; another thread gets them when it first parses.
    RouteMessages(nullptr);
}

}  // namespace Platform
