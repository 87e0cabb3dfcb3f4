#include "Platform/Bundle.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace Platform {
namespace {

std::string DirName(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string BundlePathForExecutable(const std::string& executablePath) {
    std::string folder = DirName(executablePath);
    if (folder.empty()) return folder;
    const std::string contentsMacOS = "/Contents/MacOS";
    if (EndsWith(folder, contentsMacOS)) {
        std::string bundle = folder.substr(0, folder.size() - contentsMacOS.size());
        if (EndsWith(bundle, ".app") && bundle.size() > 4 && bundle[bundle.size() - 5] != '/')
            return bundle;
    }
    return folder;
}

std::string MainExecutablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::string();
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string MainBundlePath() {
    std::string executable = MainExecutablePath();
    if (executable.empty()) return executable;
    return BundlePathForExecutable(executable);
}

}  // namespace Platform
