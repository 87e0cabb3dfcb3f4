#include "XMLDocumentLoader.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Platform/BoundedFile.h"
#include "QLMLogger.h"
#include "XMLMarkupLimits.h"

namespace XMLDocumentLoader {
namespace {

const std::size_t kMaxLoggedMessage = 400;

void LogMessageText(const char* origin, int line, const std::string& text) {
    std::string message = text.substr(0, kMaxLoggedMessage);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    QLM_Logger_Log("%s: %s: XML parser: %s line %d: %s\n", "QLM", "_info_", origin, line, message.c_str());
}

void LogStructuredError(void* /*context*/, xmlErrorPtr error) {
    if (error == nullptr) return;
    LogMessageText(error->file != nullptr ? error->file : "(document)", error->line,
                   error->message != nullptr ? error->message : "");
}

void LogGenericError(void* /*context*/, const char* format, ...) {
    char buffer[kMaxLoggedMessage + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    LogMessageText("(library)", 0, buffer);
}

// The library keeps its error handlers per thread.
void RouteMessagesOfThisThread() {
    thread_local bool routed = false;
    if (routed) return;
    xmlSetStructuredErrorFunc(nullptr, LogStructuredError);
    xmlSetGenericErrorFunc(nullptr, LogGenericError);
    routed = true;
}

// No file the program reads may pull in another file or a network resource.
xmlParserInputPtr RefuseExternalEntity(const char* url, const char* /*id*/, xmlParserCtxtPtr /*context*/) {
    QLM_Logger_Log("%s: %s: XML parser: refused to load external entity %s\n", "QLM", "_info_",
                   url != nullptr ? url : "(none)");
    return nullptr;
}

struct ParseState {
    bool declaresEntities = false;
};

// Entity declarations are refused outright: a file of ours never needs them, and expanding them
// is how a small file turns into a huge or a foreign one.
void RefuseEntityDeclaration(void* context, const xmlChar* name, int /*type*/, const xmlChar* /*publicId*/,
                             const xmlChar* /*systemId*/, xmlChar* /*content*/) {
    xmlParserCtxtPtr parser = static_cast<xmlParserCtxtPtr>(context);
    static_cast<ParseState*>(parser->_private)->declaresEntities = true;
    QLM_Logger_Log("%s: %s: XML parser: document declares entity %s; not read\n", "QLM", "_info_",
                   name != nullptr ? reinterpret_cast<const char*>(name) : "");
    xmlStopParser(parser);
}

void RefuseUnparsedEntityDeclaration(void* context, const xmlChar* name, const xmlChar* publicId,
                                     const xmlChar* systemId, const xmlChar* /*notationName*/) {
    RefuseEntityDeclaration(context, name, 0, publicId, systemId, nullptr);
}

// Reads the whole of a plain file; a link at the path, a folder, a device or a pipe is refused
// without blocking.
LoadResult ReadPlainFile(const std::string& path, std::string& outBytes) {
    switch (Platform::ReadBoundedRegularFile(path, kMaxFileBytes, outBytes)) {
        case Platform::BoundedReadResult::kRead:
            return kLoaded;
        case Platform::BoundedReadResult::kMissing:
            return kLoadMissing;
        case Platform::BoundedReadResult::kOpenFailed:
            QLM_Logger_Log("%s: %s: XML reader cannot open %s (errno %d)\n", "QLM", "_info_", path.c_str(), errno);
            return kLoadFailed;
        case Platform::BoundedReadResult::kNotRegular:
            QLM_Logger_Log("%s: %s: XML reader: %s is not a plain file\n", "QLM", "_info_", path.c_str());
            return kLoadFailed;
        case Platform::BoundedReadResult::kTooLarge:
            QLM_Logger_Log("%s: %s: XML reader: %s is too large\n", "QLM", "_info_", path.c_str());
            return kLoadFailed;
        case Platform::BoundedReadResult::kReadFailed:
            break;
    }
    return kLoadFailed;
}

// Markup past the bounds would keep the library busy for minutes on a file of a few megabytes.
bool WithinMarkupLimits(const std::string& path, const std::string& bytes) {
    std::size_t line = 0;
    switch (XMLMarkupLimits::Check(bytes, &line)) {
        case XMLMarkupLimits::kWithinLimits:
            return true;
        case XMLMarkupLimits::kTooManyAttributes:
            QLM_Logger_Log("%s: %s: XML reader: %s has an element with more than %zu attributes (line %zu); not read\n",
                           "QLM", "_info_", path.c_str(), XMLMarkupLimits::kMaxAttributesPerElement, line);
            return false;
        case XMLMarkupLimits::kTooManyNamespaces:
            QLM_Logger_Log("%s: %s: XML reader: %s declares more than %zu namespaces (line %zu); not read\n", "QLM",
                           "_info_", path.c_str(), XMLMarkupLimits::kMaxNamespaceDeclarations, line);
            return false;
        case XMLMarkupLimits::kTooManyDeclaredValues:
            QLM_Logger_Log("%s: %s: XML reader: %s declares more than %zu quoted values in its document type "
                           "(line %zu); not read\n",
                           "QLM", "_info_", path.c_str(), XMLMarkupLimits::kMaxDeclaredValues, line);
            return false;
    }
    return false;
}

}  // namespace

void Initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
    RouteMessagesOfThisThread();
}

LoadResult Load(const std::string& path, ParseMode mode, DocumentPtr& outDocument) {
    Initialize();
    outDocument.reset();

    std::string bytes;
    LoadResult read = ReadPlainFile(path, bytes);
    if (read != kLoaded) return read;

    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        QLM_Logger_Log("%s: %s: XML reader: %s is empty\n", "QLM", "_info_", path.c_str());
        return kLoadFailed;
    }
    if (!WithinMarkupLimits(path, bytes)) return kLoadFailed;
    xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (parser == nullptr) return kLoadFailed;
    ParseState state;
    parser->_private = &state;
    parser->sax->entityDecl = RefuseEntityDeclaration;
    parser->sax->unparsedEntityDecl = RefuseUnparsedEntityDeclaration;
    parser->sax->serror = LogStructuredError;
    xmlCtxtUseOptions(parser, mode == kParseRecover ? XML_PARSE_NONET | XML_PARSE_RECOVER : XML_PARSE_NONET);

    xmlParseDocument(parser);
    DocumentPtr document(parser->myDoc);
    parser->myDoc = nullptr;
    bool wellFormed = parser->wellFormed != 0 && parser->nsWellFormed != 0;
    xmlFreeParserCtxt(parser);

    if (!wellFormed) QLM_Logger_Log("%s: %s: XML reader: %s is not well formed\n", "QLM", "_info_", path.c_str());
    if (document == nullptr || state.declaresEntities) return kLoadFailed;
    if (mode == kParseStrict && !wellFormed) return kLoadFailed;
    outDocument = std::move(document);
    return kLoaded;
}

}  // namespace XMLDocumentLoader
