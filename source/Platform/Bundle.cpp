/*
 * Derives the bundle folder from the running executable's path, purely by comparing and cutting
 * text.
 */
#include "Platform/Bundle.h"
#include "Platform/TextHelpers.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace Platform {
std::string BundlePathForExecutable(const std::string& executablePath) {
    std::string folder = FolderOfPath(executablePath);
    if (folder.empty()) return folder;
    const std::string contentsMacOS = "/Contents/MacOS";
    if (EndsWith(folder, contentsMacOS)) {
        std::string bundle = folder.substr(0, folder.size() - contentsMacOS.size());
        // "/x/Q.app/Contents/MacOS" gives "/x/Q.app", while a folder named just ".app" does not
        // count as a bundle. The size test must come before the index, which would wrap below zero
        // for a bare ".app".
        if (EndsWith(bundle, ".app") && bundle.size() > 4 && bundle[bundle.size() - 5] != '/')
            return bundle;
    }
    return folder;
}

std::string MainExecutablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::string();
    // readlink writes no terminating zero, so the length it returned marks the end.
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string MainBundlePath() {
    std::string executable = MainExecutablePath();
    if (executable.empty()) return executable;
    return BundlePathForExecutable(executable);
}

}  // namespace Platform
