#include "Platform/RunningProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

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

// The executable of the process whose /proc folder is at (AT_FDCWD with a whole path in link).
bool ReadExecutable(int at, const std::string& link, std::string& path) {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlinkat(at, link.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0) return false;  // kernel threads, ended processes, other users' processes
    path.assign(buffer.data(), static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return true;
}

// The plist of another program's bundle is read only when it is a regular file of a sensible
// size: any user can start a program whose Info.plist is a FIFO, a link or a huge file.
const std::size_t kMaxInfoPlistBytes = 1 << 20;

// The names read so far, by the file they were read from. Any user can run many programs from
// one bundle whose Info.plist is as large as the bound allows.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    long long changeSeconds;
    long changeNanoseconds;
    long long size;
    bool operator<(const FileIdentity& other) const {
        return std::tie(device, inode, changeSeconds, changeNanoseconds, size) <
               std::tie(other.device, other.inode, other.changeSeconds, other.changeNanoseconds, other.size);
    }
};

std::mutex gNamesMutex;
std::map<FileIdentity, std::string> gNamesByFile;

// "CFBundleName" of the Info.plist open at fd, kept by the file it was read from.
std::string BundleNameOfOpenFile(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return std::string();
    const FileIdentity identity = {info.st_dev, info.st_ino, static_cast<long long>(info.st_ctim.tv_sec),
                                   info.st_ctim.tv_nsec, static_cast<long long>(info.st_size)};
    {
        std::lock_guard<std::mutex> lock(gNamesMutex);
        const auto found = gNamesByFile.find(identity);
        if (found != gNamesByFile.end()) return found->second;
    }
    std::string name;
    std::string xml;
    PropertyList list;
    if (ReadBoundedOpenFile(fd, kMaxInfoPlistBytes, xml) == BoundedReadResult::kRead &&
        ParsePropertyListXML(xml, list) && list.IsDictionary()) {
        const PropertyList* value = list.Find("CFBundleName");
        if (value != nullptr && value->IsString()) name = value->StringValue();
    }
    std::lock_guard<std::mutex> lock(gNamesMutex);
    gNamesByFile[identity] = name;
    return name;
}

}  // namespace

std::string BundleNameForExecutable(const std::string& executablePath, const UserIdentity& reader,
                                    ReadableMounts& mounts) {
    std::string folder = executablePath;
    for (;;) {
        std::string::size_type slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return std::string();
        folder.resize(slash);
        const std::string suffix = ".app";
        std::string::size_type nameStart = folder.find_last_of('/') + 1;
        if (folder.size() - nameStart > suffix.size() &&
            folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0)
            break;
    }
    const int fd = OpenReadableBy(folder + "/Contents/Info.plist", "/", reader, mounts);
    if (fd < 0) return std::string();
    const std::string name = BundleNameOfOpenFile(fd);
    close(fd);
    return name;
}

std::string BundleNameForExecutable(const std::string& executablePath) {
    ReadableMounts mounts;
    return BundleNameForExecutable(executablePath, OwnIdentity(), mounts);
}

std::string RunningBundleNames::Of(const RunningProcess& process) {
    // The process is held by its /proc folder from here on: its ids are those of the process that
    // runs the program listed, never those of a process that took its id since.
    const std::string folder = "/proc/" + std::to_string(process.pid);
    const int procFolder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFolder < 0) return std::string();
    std::string executable;
    UserIdentity user;
    const bool same = ReadExecutable(procFolder, "exe", executable) && executable == process.executablePath &&
                      ProcessIdentity(procFolder, &user);
    close(procFolder);
    return same ? BundleNameForExecutable(process.executablePath, user, mMounts) : std::string();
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
        process.pid = static_cast<int>(pid);
        if (!ReadExecutable(AT_FDCWD, "/proc/" + std::to_string(pid) + "/exe", process.executablePath)) continue;
        outProcesses.push_back(process);
    }
    return complete;
}

}  // namespace Platform
