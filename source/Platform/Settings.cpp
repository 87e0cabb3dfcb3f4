/*
 * Turns the environment into one Settings value on first use and answers from that copy for the
 * rest of the process. SystemPath, RootIsFolder, PrepareRootTmp and UnusableSettingsFiles take
 * their paths from GetSettings, so a later change of the environment does not reach them.
 * EnvironmentForPrivilegedLaunch walks the live environment instead, and so passes on what
 * MarkChildrenAsRelaunched has set. The checks of the root and of the setting files report in text
 * and leave the settings as they are.
 */
#include "Platform/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace Platform {
namespace {

// A variable set to nothing counts as set and gives an empty value. For an unset one, value keeps
// what it held.
bool ReadVariable(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    value = text;
    return true;
}

Settings ReadSettings() {
    Settings s;
    std::string root;
    // "/srv/r//" becomes "/srv/r", and "/" becomes "", which counts as no root at all.
    if (ReadVariable("QUARNIX_ROOT", root)) {
        while (!root.empty() && root.back() == '/') root.pop_back();
        s.root = root;
    }
    s.hasConsoleUser = ReadVariable("QUARNIX_CONSOLE_USER", s.consoleUser);
    // Asked only when the first variable is unset: a QUARNIX_CONSOLE_USER that is set but unusable
    // ends in no console user, not in SUDO_USER.
    if (!s.hasConsoleUser) s.hasConsoleUser = ReadVariable("SUDO_USER", s.consoleUser);
    // The name is one folder below "/Users": a text that is no single folder name names nobody.
    if (s.hasConsoleUser && (s.consoleUser.empty() || s.consoleUser == "." || s.consoleUser == ".." ||
                             s.consoleUser.find('/') != std::string::npos))
        s.hasConsoleUser = false;
    s.hasAlertAnswers = ReadVariable("QUARNIX_ALERT_ANSWERS", s.alertAnswersFile);
    // An empty agent counts as unset, unlike the empty file names around it.
    s.hasAuthAgent = ReadVariable("QUARNIX_AUTH_AGENT", s.authAgent) && !s.authAgent.empty();
    s.hasVantrelClientAppPath = ReadVariable("VANTREL_CLIENT_APP_PATH", s.vantrelClientAppPath);
    s.hasVantrelReportFile = ReadVariable("VANTREL_REPORT_FILE", s.vantrelReportFile);
    std::string relaunched;
    s.relaunched = ReadVariable("QUARNIX_RELAUNCHED", relaunched);
    // Nine digits reach at most 999999999, which fits an unsigned long of 32 bits, so strtoul
    // cannot overflow. "1000" gives relauncher 1000; "yes" leaves relaunched true without a
    // relauncher.
    s.hasRelauncher = !relaunched.empty() && relaunched.size() <= 9 &&
                      relaunched.find_first_not_of("0123456789") == std::string::npos;
    if (s.hasRelauncher) s.relauncher = std::strtoul(relaunched.c_str(), nullptr, 10);
    return s;
}

}  // namespace

const Settings& GetSettings() {
    // A local static is initialised once even when several threads call at the same time, and the
    // reference stays good until the process exits.
    static const Settings settings = ReadSettings();
    return settings;
}

void MarkChildrenAsRelaunched() {
    GetSettings();  // read before the change, so this process keeps its own settings
    // The final 1 replaces a value this process was itself started with, so its children see this
    // process's user and not an earlier one's.
    setenv("QUARNIX_RELAUNCHED", std::to_string(geteuid()).c_str(), 1);
}

std::vector<std::string> EnvironmentForPrivilegedLaunch() {
    std::vector<std::string> assignments;
    bool hasXAuthority = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* text = *entry;
        // The lengths take in the "=", so "DISPLAY=" matches that one variable, while the first
        // two are prefixes of any name.
        if (std::strncmp(text, "QUARNIX_", 8) == 0 || std::strncmp(text, "VANTREL_", 8) == 0 ||
            std::strncmp(text, "DISPLAY=", 8) == 0 || std::strncmp(text, "WAYLAND_DISPLAY=", 16) == 0 ||
            std::strncmp(text, "XAUTHORITY=", 11) == 0) {
            if (std::strchr(text, '=') == nullptr) continue;
            assignments.push_back(text);
            if (std::strncmp(text, "XAUTHORITY=", 11) == 0) hasXAuthority = true;
        }
    }
    std::string home;
    // An XAUTHORITY that is set but empty was copied above and still keeps the default out.
    if (!hasXAuthority && ReadVariable("HOME", home) && !home.empty()) {
        std::string cookies = home + "/.Xauthority";
        if (access(cookies.c_str(), F_OK) == 0) assignments.push_back("XAUTHORITY=" + cookies);
    }
    return assignments;
}

bool RootIsFolder(std::string* error) {
    const std::string& root = GetSettings().root;
    if (root.empty()) return true;
    struct stat info;
    // stat follows links, so a link to a folder will do as the root.
    if (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "QUARNIX_ROOT " + root + " is not an existing folder";
        return false;
    }
    return true;
}

bool PrepareRootTmp(std::string* error) {
    const std::string& root = GetSettings().root;
    if (root.empty()) return true;
    // Filled by lstat, so a link at "tmp" counts as something standing there even when its target
    // is missing.
    struct stat info;
    const std::string tmp = root + "/tmp";
    // Whatever already stands there is the machine's own and is left as it is.
    if (lstat(tmp.c_str(), &info) == 0 || errno != ENOENT) return true;
    // Made private first: the umask may take bits from mkdir's mode, and nobody but the owner gets
    // in until fchmod sets the full one.
    if (mkdir(tmp.c_str(), 0700) != 0) {
        if (errno == EEXIST) return true;  // another run made it first
        *error = "cannot make " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // The mode is set on the folder just made, never on something swapped in at its path.
    int folder = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool opened = folder >= 0 && fchmod(folder, 01777) == 0;
    // Kept before close and rmdir, either of which may change errno, so that the reason given is
    // that of open or fchmod.
    int saved = errno;
    if (folder >= 0) close(folder);
    if (!opened) {
        *error = "cannot make " + tmp + " writable for every user: " + std::strerror(saved);
        // Not left half made: the next try fails the same way instead of taking a private
        // folder for the machine's own.
        (void)rmdir(tmp.c_str());
        return false;
    }
    return true;
}

namespace {

// What stands at path when it is not a regular file, for a line of the log; "" for a regular file
// or nothing at all.
std::string NotARegularFile(const std::string& path) {
    struct stat info;
    // lstat does not follow the link, so even a link to a regular file is reported, and since
    // nothing is opened a FIFO cannot hold this up.
    if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "no regular file";
}

std::string UnsetLine(const char* name, const std::string& path, const std::string& what) {
    return std::string(name) + " names " + path + ", " + what + ": the setting counts as unset";
}

}  // namespace

std::vector<std::string> UnusableSettingsFiles() {
    const Settings& settings = GetSettings();
    std::vector<std::string> lines;
    if (settings.hasAlertAnswers) {
        std::string what = NotARegularFile(settings.alertAnswersFile);
        struct stat info;
        // An empty text also means that nothing stands there, so lstat must succeed before the
        // size is used. 65536 bytes pass, 65537 are reported.
        if (what.empty() && lstat(settings.alertAnswersFile.c_str(), &info) == 0 &&
            static_cast<unsigned long long>(info.st_size) > kAlertAnswersMaxBytes)
            what = "larger than " + std::to_string(kAlertAnswersMaxBytes) + " bytes";
        if (!what.empty()) lines.push_back(UnsetLine("QUARNIX_ALERT_ANSWERS", settings.alertAnswersFile, what));
    }
    if (settings.hasVantrelReportFile) {
        std::string what = NotARegularFile(settings.vantrelReportFile);
        if (!what.empty()) lines.push_back(UnsetLine("VANTREL_REPORT_FILE", settings.vantrelReportFile, what));
    }
    return lines;
}

std::string SystemPath(const std::string& fixedPath) {
    const std::string& root = GetSettings().root;
    if (root.empty()) return fixedPath;
    // Without this case the root would come back with a slash at its end. Other paths bring their
    // own slash: "/srv/r" and "/tmp" give "/srv/r/tmp".
    if (fixedPath == "/") return root;
    return root + fixedPath;
}

}  // namespace Platform
