#include "Platform/Settings.h"

#include <cstdlib>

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
    return s;
}

}  // namespace

const Settings& GetSettings() {
    static const Settings settings = ReadSettings();
    return settings;
}

std::string SystemPath(const std::string& fixedPath) {
    const std::string& root = GetSettings().root;
    if (root.empty()) return fixedPath;
    if (fixedPath == "/") return root;
    return root + fixedPath;
}

}  // namespace Platform
