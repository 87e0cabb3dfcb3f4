#include "Platform/Settings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace Platform {
namespace {

bool ReadVariable(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    value = text;
    return true;
}

Settings ReadSettings() {
    Settings s;
    std::string root;
    if (ReadVariable("QUARNIX_ROOT", root)) {
        while (!root.empty() && root.back() == '/') root.pop_back();
        s.root = root;
    }
    s.hasConsoleUser = ReadVariable("QUARNIX_CONSOLE_USER", s.consoleUser);
    if (!s.hasConsoleUser) s.hasConsoleUser = ReadVariable("SUDO_USER", s.consoleUser);
    if (s.hasConsoleUser && s.consoleUser.empty()) s.hasConsoleUser = false;
    s.hasAlertAnswers = ReadVariable("QUARNIX_ALERT_ANSWERS", s.alertAnswersFile);
    s.hasAuthAgent = ReadVariable("QUARNIX_AUTH_AGENT", s.authAgent) && !s.authAgent.empty();
    s.hasVantrelClientAppPath = ReadVariable("VANTREL_CLIENT_APP_PATH", s.vantrelClientAppPath);
    s.hasVantrelReportFile = ReadVariable("VANTREL_REPORT_FILE", s.vantrelReportFile);
    std::string relaunched;
    s.relaunched = ReadVariable("QUARNIX_RELAUNCHED", relaunched);
    return s;
}

}  // namespace

const Settings& GetSettings() {
    static const Settings settings = ReadSettings();
    return settings;
}

void MarkChildrenAsRelaunched() {
    GetSettings();  // read before the change, so this process keeps its own settings
    setenv("QUARNIX_RELAUNCHED", "1", 1);
}

std::vector<std::string> EnvironmentForPrivilegedLaunch() {
    std::vector<std::string> assignments;
    bool hasXAuthority = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* text = *entry;
        if (std::strncmp(text, "QUARNIX_", 8) == 0 || std::strncmp(text, "VANTREL_", 8) == 0 ||
            std::strncmp(text, "DISPLAY=", 8) == 0 || std::strncmp(text, "WAYLAND_DISPLAY=", 16) == 0 ||
            std::strncmp(text, "XAUTHORITY=", 11) == 0) {
            if (std::strchr(text, '=') == nullptr) continue;
            assignments.push_back(text);
            if (std::strncmp(text, "XAUTHORITY=", 11) == 0) hasXAuthority = true;
        }
    }
    std::string home;
    if (!hasXAuthority && ReadVariable("HOME", home) && !home.empty()) {
        std::string cookies = home + "/.Xauthority";
        if (access(cookies.c_str(), F_OK) == 0) assignments.push_back("XAUTHORITY=" + cookies);
    }
    return assignments;
}

std::string SystemPath(const std::string& fixedPath) {
    const std::string& root = GetSettings().root;
    if (root.empty()) return fixedPath;
    if (fixedPath == "/") return root;
    return root + fixedPath;
}

}  // namespace Platform
