// The stand-ins' settings, read from the environment once per process. This is the only place
// that reads QUARNIX_* and VANTREL_* variables.
#pragma once

#include <string>
#include <vector>

namespace Platform {

struct Settings {
    std::string root;              // QUARNIX_ROOT without trailing "/"; "" stands for "/"
    bool hasConsoleUser = false;   // QUARNIX_CONSOLE_USER, else SUDO_USER; a usable folder name
    std::string consoleUser;
    bool hasAlertAnswers = false;  // QUARNIX_ALERT_ANSWERS
    std::string alertAnswersFile;
    bool hasAuthAgent = false;     // QUARNIX_AUTH_AGENT
    std::string authAgent;
    bool hasVantrelClientAppPath = false;  // VANTREL_CLIENT_APP_PATH
    std::string vantrelClientAppPath;
    bool hasVantrelReportFile = false;     // VANTREL_REPORT_FILE
    std::string vantrelReportFile;
    bool relaunched = false;               // QUARNIX_RELAUNCHED: this process is a relaunch
};

// The settings of this process, read on first use (thread-safe).
const Settings& GetSettings();

// Marks the programs this process starts from now on as relaunches (QUARNIX_RELAUNCHED=1 in the
// environment), so that a relaunched program never relaunches again. This process's own
// settings stay as they were read.
void MarkChildrenAsRelaunched();

// What a program started with administrator rights must keep of this environment to run the
// graphical mode as this one would: "NAME=value" for the display variables (DISPLAY,
// WAYLAND_DISPLAY, XAUTHORITY, which defaults to $HOME/.Xauthority when present) and for every
// QUARNIX_* and VANTREL_* variable that is set.
std::vector<std::string> EnvironmentForPrivilegedLaunch();

// Makes the folder QUARNIX_ROOT names ready for a run: when it has no "tmp", makes one with the
// system's mode 01777 (the log and the named locks live there). False with a one-line reason in
// *error, and nothing made, when the root is not an existing folder; false with the reason also
// when its "tmp" cannot be made. Without QUARNIX_ROOT, true and nothing done.
bool PrepareRoot(std::string* error);

// A fixed system path ("/tmp/qlm.log", "/Library/...") as it stands under QUARNIX_ROOT.
// The argument must be absolute; the result is absolute.
std::string SystemPath(const std::string& fixedPath);

}  // namespace Platform
