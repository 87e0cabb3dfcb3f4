// Where the program's bundle and patch folder are, found from the running executable.
#pragma once

#include <string>

namespace Platform {

// The bundle folder: "X.app" when the executable sits in "X.app/Contents/MacOS/", otherwise the
// executable's own folder. Empty when /proc/self/exe cannot be read.
std::string MainBundlePath();

// The running executable's path (/proc/self/exe); empty when it cannot be read.
std::string MainExecutablePath();

// Same rule for a given executable path (absolute); exposed for tests.
std::string BundlePathForExecutable(const std::string& executablePath);

}  // namespace Platform
