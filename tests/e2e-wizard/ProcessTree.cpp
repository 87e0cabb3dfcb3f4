/*
 * Takes a snapshot of /proc and answers questions about a program's process family from it.
 * AllProcesses parses each process's stat line into a map from pid to name, parent and start time;
 * DescendantsNamed then climbs the parent links in that map, so one call works on one snapshot.
 * Processes may end while they are read, and those are dropped. NamespaceOf skips the snapshot and
 * reads a /proc link directly.
 */
#include "ProcessTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace e2ewizard {
namespace {

struct Process {
    std::string name;
    pid_t parent = 0;
    unsigned long long started = 0;
};

// /proc/PID/stat read whole; "" once the process is gone.
std::string ReadStat(pid_t pid) {
    std::string text;
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return got < 0 ? std::string() : text;
}

// "PID (name) state ppid ... starttime ...": the name may hold blanks and parentheses.
bool ParseStat(const std::string& stat, Process* process) {
    // The first "(" and the last ")" enclose the name: "7 (a) b) S 1 ..." gives "a) b".
    std::string::size_type open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    process->name = stat.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;  // from the state on
    // Skips ") ", so fields[0] is the state, fields[1] the parent and fields[19] the start time,
    // the 22nd value of the whole line.
    std::string::size_type at = close + 2;
    while (at < stat.size()) {
        std::string::size_type end = stat.find(' ', at);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 20) return false;
    process->parent = std::atoi(fields[1].c_str());
    process->started = std::strtoull(fields[19].c_str(), nullptr, 10);
    return true;
}

std::map<pid_t, Process> AllProcesses() {
    std::map<pid_t, Process> all;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return all;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        Process process;
        // Entries such as "self" turn into 0 and are skipped; a process already gone reads as "",
        // which ParseStat rejects.
        if (pid > 0 && ParseStat(ReadStat(pid), &process)) all[pid] = process;
    }
    closedir(proc);
    return all;
}

}  // namespace

std::vector<pid_t> DescendantsNamed(pid_t ancestor, const std::string& namePrefix) {
    std::map<pid_t, Process> all = AllProcesses();
    std::vector<pid_t> found;
    for (const auto& entry : all) {
        if (entry.second.name.compare(0, namePrefix.size(), namePrefix) != 0) continue;
        // Starts at the parent, so the ancestor itself is not a match, and gives up at pid 1 or at
        // a parent missing from the snapshot.
        for (pid_t up = entry.second.parent; up > 1;) {
            if (up == ancestor) {
                found.push_back(entry.first);
                break;
            }
            auto parent = all.find(up);
            if (parent == all.end()) break;
            up = parent->second.parent;
        }
    }
    // The map is in pid order, which stops being age order once pids wrap round, hence the sort by
    // start time.
    std::sort(found.begin(), found.end(), [&](pid_t a, pid_t b) { return all[a].started < all[b].started; });
    return found;
}

std::vector<pid_t> WebProcesses(pid_t program) { return DescendantsNamed(program, "WebKitWebProces"); }

std::string NamespaceOf(pid_t pid, const std::string& kind) {
    char target[256];
    // readlink writes no terminating zero, so the string is cut by the returned length.
    ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/ns/" + kind).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace e2ewizard
