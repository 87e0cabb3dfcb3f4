// The stand-ins' settings, read from the environment once per process. This is the only place
// that reads QUARNIX_* and VANTREL_* variables.
#pragma once

#include <string>

namespace Platform {

struct Settings {
    std::string root;              // QUARNIX_ROOT without trailing "/"; "" stands for "/"
    bool hasConsoleUser = false;   // QUARNIX_CONSOLE_USER, else SUDO_USER
    std::string consoleUser;
    bool hasAlertAnswers = false;  // QUARNIX_ALERT_ANSWERS
    std::string alertAnswersFile;
    bool hasAuthAgent = false;     // QUARNIX_AUTH_AGENT
    std::string authAgent;
    bool hasVantrelClientAppPath = false;  // VANTREL_CLIENT_APP_PATH
    std::string vantrelClientAppPath;
    bool hasVantrelReportFile = false;     // VANTREL_REPORT_FILE
    std::string vantrelReportFile;
};

// The settings of this process, read on first use (thread-safe).
const Settings& GetSettings();

// A fixed system path ("/tmp/qlm.log", "/Library/...") as it stands under QUARNIX_ROOT.
// The argument must be absolute; the result is absolute.
std::string SystemPath(const std::string& fixedPath);

}  // namespace Platform
