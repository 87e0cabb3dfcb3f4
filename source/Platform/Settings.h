// The stand-ins' settings, read from the environment once per process. This is the only place
// that reads QUARNIX_* and VANTREL_* variables.
#pragma once

#include <cstddef>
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
    bool hasRelauncher = false;            // its value is a user id: the user of the process that
    unsigned long relauncher = 0;          // relaunched this one
};

// The settings of this process, read on first use (thread-safe).
const Settings& GetSettings();

// Marks the programs this process starts from now on as relaunches (QUARNIX_RELAUNCHED in the
// environment, set to this process's effective user id), so that a relaunched program never
// relaunches again and knows whose log it follows on. This process's own settings stay as they
// were read.
void MarkChildrenAsRelaunched();

// What a program started with administrator rights must keep of this environment to run the
// graphical mode as this one would: "NAME=value" for the display variables (DISPLAY,
// WAYLAND_DISPLAY, XAUTHORITY, which defaults to $HOME/.Xauthority when present) and for every
// QUARNIX_* and VANTREL_* variable that is set.
std::vector<std::string> EnvironmentForPrivilegedLaunch();

// Whether the folder QUARNIX_ROOT names can stand for "/": false with a one-line reason in
// *error when it is not an existing folder, since a run would make its system folders wherever
// it points. Without QUARNIX_ROOT, true.
bool RootIsFolder(std::string* error);

// Gives the root a "tmp" when it has none, made with the system's mode 01777 (the log and the
// named locks live there). True when something stands there already or it was made; false with
// a one-line reason in *error, and nothing made, when it cannot be made (a normal user on a root
// that only root may write). Without QUARNIX_ROOT, true and nothing done.
bool PrepareRootTmp(std::string* error);

// The largest answers file the alert service reads (QUARNIX_ALERT_ANSWERS): a few bytes an alert.
constexpr std::size_t kAlertAnswersMaxBytes = 65536;

// One line for each setting that names a file the stand-ins read or append to
// (QUARNIX_ALERT_ANSWERS, VANTREL_REPORT_FILE) where something other than a regular file stands
// (a FIFO, a device, a folder, a socket, a link), or an answers file larger than
// kAlertAnswersMaxBytes. The stand-ins take such a setting as unset, so that a run never waits on
// a FIFO or reads without end; the program logs these lines when it starts.
std::vector<std::string> UnusableSettingsFiles();

// A fixed system path ("/tmp/qlm.log", "/Library/...") as it stands under QUARNIX_ROOT.
// The argument must be absolute; the result is absolute.
std::string SystemPath(const std::string& fixedPath);

}  // namespace Platform
