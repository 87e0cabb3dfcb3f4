// Stand-in for the update manager's results framework. The update manager's presence and the
// client path come from VANTREL_CLIENT_APP_PATH; each report is appended to VANTREL_REPORT_FILE
// as one JSON line.
#include "Vantrel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Settings.h"
#include "Platform/WriteAll.h"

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

bool AppendWhole(const std::string& path, const std::string& line) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = Platform::WriteAll(fd, line);
    if (close(fd) != 0) ok = false;
    return ok;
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
    return AppendWhole(settings.vantrelReportFile, line) ? 1 : 0;
}
