#include "Platform/RunningProcesses.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/BoundedFile.h"
#include "Platform/PropertyList.h"

namespace Platform {
namespace {

bool IsProcessId(const char* name) {
    if (*name == '\0') return false;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool ReadExecutable(const std::string& pid, std::string& path) {
    std::string link = "/proc/" + pid + "/exe";
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0) return false;  // kernel threads, ended processes, other users' processes
    path.assign(buffer.data(), static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return true;
}

// The plist of another program's bundle is read only when it is a regular file of a sensible
// size: any user can start a program whose Info.plist is a FIFO or a link.
const std::size_t kMaxInfoPlistBytes = 1 << 20;

std::string StringValueForKey(const std::string& plistPath, const char* key) {
    std::string xml;
    if (ReadBoundedRegularFile(plistPath, kMaxInfoPlistBytes, xml) != BoundedReadResult::kRead) return std::string();
    PropertyList list;
    if (!ParsePropertyListXML(xml, list) || !list.IsDictionary()) return std::string();
    const PropertyList* value = list.Find(key);
    return value != nullptr && value->IsString() ? value->StringValue() : std::string();
}

}  // namespace

std::string BundleNameForExecutable(const std::string& executablePath) {
    std::string folder = executablePath;
    for (;;) {
        std::string::size_type slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return std::string();
        folder.resize(slash);
        const std::string suffix = ".app";
        std::string::size_type nameStart = folder.find_last_of('/') + 1;
        if (folder.size() - nameStart > suffix.size() &&
            folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0)
            return StringValueForKey(folder + "/Contents/Info.plist", "CFBundleName");
    }
}

bool ListRunningProcesses(std::vector<RunningProcess>& outProcesses) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    std::vector<long> pids;
    errno = 0;
    bool complete = true;
    for (;;) {
        struct dirent* entry = readdir(proc);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        if (IsProcessId(entry->d_name)) pids.push_back(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    for (long pid : pids) {
        RunningProcess process;
        if (!ReadExecutable(std::to_string(pid), process.executablePath)) continue;
        process.bundleName = BundleNameForExecutable(process.executablePath);
        outProcesses.push_back(process);
    }
    return complete;
}

}  // namespace Platform
