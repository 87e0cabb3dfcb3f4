#include "ExternalLink.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "Platform/Settings.h"
#include "QLMLogger.h"

extern char** environ;

namespace ExternalLink {
namespace {

bool HasScheme(const std::string& url, const std::string& scheme) {
    if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
    for (std::string::size_type i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

}  // namespace

bool IsOpenableAddress(const std::string& url) {
    if (!HasScheme(url, "http") && !HasScheme(url, "https") && !HasScheme(url, "mailto")) return false;
    for (char c : url) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool OpenInDefaultApplication(const std::string& url) {
    if (!IsOpenableAddress(url)) {
        QLM_Logger_Log("%s: %s: Refused to open a link that is not a web or mail address: %s\n", "QLM", "_info_",
                       url.c_str());
        return false;
    }
    std::string tool = Platform::SystemPath("/usr/bin/xdg-open");
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        QLM_Logger_Log("%s: %s: Unable to open the link %s (%d)\n", "QLM", "_info_", url.c_str(), rc);
        return false;
    }
    QLM_Logger_Log("%s: %s: Opened the link %s\n", "QLM", "_info_", url.c_str());
    // The desktop's application may stay as long as it likes; the tool is reaped on the side.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace ExternalLink
