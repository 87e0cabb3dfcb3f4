// Opening a page's link outside the program: the desktop's default application for web and
// mail addresses, nothing else, started as the person at the console and never as root.
#pragma once

#include <string>
#include <vector>

namespace ExternalLink {

// Whether the address may leave the program: an http, https or mailto address (scheme in any
// case) of printable characters without blanks.
bool IsOpenableAddress(const std::string& url);

// Hands an openable address, as one argument, to /usr/bin/xdg-open (under QUARNIX_ROOT) and does
// not wait for it. The tool runs as the console user (QUARNIX_CONSOLE_USER, else the user who ran
// sudo): that user's ids and groups, in that user's home, with none of this process's
// environment but what a desktop application needs (OpenerEnvironment) and none of its open
// files. Logs and refuses any other address, and every address when no console user other than
// root is known. True when the tool was started.
bool OpenInDefaultApplication(const std::string& url);

// The environment the tool gets, "NAME=value" each: HOME, USER, LOGNAME and PATH of the user,
// this process's DISPLAY, WAYLAND_DISPLAY and XAUTHORITY when set (XAUTHORITY else the user's
// ~/.Xauthority when present), and XDG_RUNTIME_DIR when /run/user/<uid> is a folder of the user.
std::vector<std::string> OpenerEnvironment(const std::string& user, unsigned int uid, const std::string& home);

}  // namespace ExternalLink
