// Stand-in for the update manager's results framework. The update manager's presence and the
// client path come from VANTREL_CLIENT_APP_PATH; each report is appended to VANTREL_REPORT_FILE
// as one JSON line, when that names a regular file (or nothing yet).
#include "Vantrel.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/BoundedFile.h"
#include "Platform/Settings.h"

namespace {

std::string JSONString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

extern "C" int ZUVGetClientAppPath(unsigned int* length, char* buffer) {
    if (length == nullptr) return -1;
    const Platform::Settings& settings = Platform::GetSettings();
    if (!settings.hasVantrelClientAppPath) {
        *length = 0;
        return 0;
    }
    const std::string& path = settings.vantrelClientAppPath;
    if (path.size() + 1 > 0xFFFFFFFFu) return -1;
    unsigned int needed = static_cast<unsigned int>(path.size() + 1);
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return 0;
    }
    std::memcpy(buffer, path.c_str(), needed);
    return 1;
}

extern "C" int ZUVSetVantrel(int resultCode, const char* message) {
    const Platform::Settings& settings = Platform::GetSettings();
    if (!settings.hasVantrelReportFile) return 1;  // nobody listens: the report is dropped
    std::string line = "{\"result\":" + std::to_string(resultCode) +
                       ",\"message\":" + (message == nullptr ? std::string("null") : JSONString(message)) + "}\n";
    switch (Platform::AppendToRegularFile(settings.vantrelReportFile, line)) {
        case Platform::AppendResult::kAppended: return 1;
        // A FIFO, a device or a link there is no report file: as without one, the report is
        // dropped, and the run never waits for a reader.
        case Platform::AppendResult::kNotRegular: return 1;
        default: return 0;
    }
}
