/*
 * Turns a path into a parsed document in two steps: the whole file is read into memory under a
 * size bound, then the platform's reader parses those bytes. A missing file stays distinct from a
 * failed one up to the caller, who may accept absence. Load installs the log function itself, so
 * no earlier Initialize call is needed.
 */
#include "XMLDocumentLoader.h"

#include <cerrno>

#include "Platform/BoundedFile.h"
#include "QLMLogger.h"

namespace XMLDocumentLoader {
namespace {

// The line is passed as an argument and not as the format, so a percent sign in it is printed as
// it is.
void LogLine(const std::string& line) { QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", line.c_str()); }

// Reads the whole of a plain file; a link at the path, a folder, a device or a pipe is refused
// without blocking.
LoadResult ReadPlainFile(const std::string& path, std::string& outBytes) {
    switch (Platform::ReadBoundedRegularFile(path, Platform::kMaxXMLTextBytes, outBytes)) {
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

}  // namespace

void Initialize() { Platform::SetXMLReaderLog(LogLine); }

LoadResult Load(const std::string& path, ParseMode mode, DocumentPtr& outDocument) {
    Initialize();
    // Cleared before reading, so a missing or unreadable file cannot leave the caller holding an
    // earlier document.
    outDocument.reset();
    std::string bytes;
    LoadResult read = ReadPlainFile(path, bytes);
    if (read != kLoaded) return read;
    Platform::XMLReadOptions options;
    options.mode = mode == kParseRecover ? Platform::XMLParseMode::kRecover : Platform::XMLParseMode::kStrict;
    return Platform::ReadXMLDocument(bytes, path, options, &outDocument) ? kLoaded : kLoadFailed;
}

}  // namespace XMLDocumentLoader
