// Opening a page's link outside the program: the desktop's default application for web and
// mail addresses, nothing else.
#pragma once

#include <string>

namespace ExternalLink {

// Whether the address may leave the program: an http, https or mailto address (scheme in any
// case) of printable characters without blanks.
bool IsOpenableAddress(const std::string& url);

// Hands an openable address, as one argument, to /usr/bin/xdg-open (under QUARNIX_ROOT) and does
// not wait for it; logs and refuses any other address. True when the tool was started.
bool OpenInDefaultApplication(const std::string& url);

}  // namespace ExternalLink
