// The installer host's record: one line "PID START" (START: the process's start time in clock
// ticks after boot, from /proc/PID/stat), written to a new file and renamed over the record's name,
// so that a reader finds the old record whole, the new one whole, or none.
#include "InstallerHostRecord.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NamedLockGuard.h"
#include "Platform/BoundedFile.h"
#include "Platform/WriteAll.h"
#include "QLMLogger.h"

namespace InstallerHostRecord {

const char* const kFileName = "installer-host";

namespace {

const char kNewFileName[] = "installer-host.new";
// A record is one short line; anything longer is no record.
const size_t kLongestRecord = 64;

std::atomic<StepHook> sStepHook{nullptr};

void Step(const char* name) {
    if (StepHook hook = sStepHook.load()) hook(name);
}

std::string RecordPath() { return NamedLockGuard::Folder() + "/" + kFileName; }

struct Record {
    pid_t pid = -1;
    unsigned long long start = 0;
};

// A process as /proc tells of it: its start time, and whether it has ended. A zombie has ended
// (the kernel gave back its locks), unless it is a group leader whose other threads still run.
bool ReadProcess(pid_t pid, unsigned long long* start, bool* ended) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t n;
    do {
        n = read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    // The name in parentheses may hold anything, blanks and parentheses too: the fields follow
    // its last closing parenthesis. They are numbered from 1 (the pid); the state is field 3.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr) return false;
    char state = '?';
    long threads = 0;
    for (int number = 3; number <= 22; ++number) {
        field += std::strspn(field + 1, " ") + 1;
        if (*field == '\0') return false;
        if (number == 3) state = *field;
        if (number == 20) threads = std::strtol(field, nullptr, 10);
        if (number == 22) *start = std::strtoull(field, nullptr, 10);
        field += std::strcspn(field, " ");
    }
    *ended = (state == 'Z' || state == 'X') && threads <= 1;
    return true;
}

// Whether the recorded process still runs: the same id, started at the same time, not ended.
bool Living(const Record& record) {
    unsigned long long start = 0;
    bool ended = true;
    return ReadProcess(record.pid, &start, &ended) && start == record.start && !ended;
}

// "PID START\n" and nothing else.
bool Parse(const std::string& text, Record* record) {
    size_t blank = text.find(' ');
    if (blank == std::string::npos || blank == 0 || text.size() < blank + 3 || text.back() != '\n') return false;
    const std::string pid = text.substr(0, blank);
    const std::string start = text.substr(blank + 1, text.size() - blank - 2);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(pid) || !digits(start)) return false;
    const unsigned long long id = std::strtoull(pid.c_str(), nullptr, 10);
    if (id == 0 || id > 0x3fffffff) return false;
    record->pid = static_cast<pid_t>(id);
    record->start = std::strtoull(start.c_str(), nullptr, 10);
    return true;
}

enum class Found { kNone, kRecord, kForeign };

// Reads the record in folder without following a link or waiting on a FIFO. kForeign, with the
// reason, for anything at its name that is not a record this user wrote: such a thing may have
// been put there to hold runs back, and is never believed.
Found ReadRecord(int folder, Record* record, std::string* reason) {
    int fd = openat(folder, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Found::kNone;
        *reason = errno == ELOOP ? "a symbolic link" : std::string("it cannot be opened: ") + std::strerror(errno);
        return Found::kForeign;
    }
    struct stat info;
    std::string text;
    if (fstat(fd, &info) != 0) {
        *reason = std::string("it cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *reason = "no regular file";
    } else if (info.st_uid != geteuid()) {
        *reason = "owned by user " + std::to_string(info.st_uid);
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = "writable by group or others";
    } else if (info.st_nlink != 1) {
        *reason = "it has " + std::to_string(info.st_nlink) + " names";
    } else if (Platform::ReadBoundedOpenFile(fd, kLongestRecord, text) != Platform::BoundedReadResult::kRead ||
               !Parse(text, record)) {
        *reason = "no record's text";
    }
    close(fd);
    return reason->empty() ? Found::kRecord : Found::kForeign;
}

// Removes what stands at the record's name (a folder only when empty).
void RemoveRecord(int folder) {
    if (unlinkat(folder, kFileName, 0) != 0 && errno == EISDIR) unlinkat(folder, kFileName, AT_REMOVEDIR);
}

// The record as a run may believe it: a foreign thing at its name is removed and read as none.
Found ReadTrusted(int folder, Record* record) {
    std::string reason;
    Found found = ReadRecord(folder, record, &reason);
    if (found != Found::kForeign) return found;
    QLM_Logger_Log("%s: %s: The installer host record %s is not a record of this user's own (%s); it is removed\n",
                   "QLM", "_info_", RecordPath().c_str(), reason.c_str());
    RemoveRecord(folder);
    return Found::kNone;
}

// Writes the record of pid under a new name and renames it over the record's: a run killed at
// any moment leaves the old record or the new one, whole, and at most a stray new file, which the
// next write replaces. No sync: the record matters only while its host lives, and a restart of the
// machine ends the host.
bool WriteRecord(int folder, pid_t pid, std::string* reason) {
    unsigned long long start = 0;
    bool ended = false;
    if (!ReadProcess(pid, &start, &ended)) {
        *reason = "its start time cannot be read";
        return false;
    }
    const std::string text = std::to_string(pid) + " " + std::to_string(start) + "\n";
    if (unlinkat(folder, kNewFileName, 0) != 0 && errno != ENOENT) {
        *reason = std::string("a stray ") + kNewFileName + " cannot be removed: " + std::strerror(errno);
        return false;
    }
    int fd = openat(folder, kNewFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    Step("write:opened");
    bool written = Platform::WriteAll(fd, text);
    if (close(fd) != 0) written = false;
    Step("write:written");
    if (!written) {
        *reason = "it cannot be written whole";
        unlinkat(folder, kNewFileName, 0);
        return false;
    }
    // Whatever else stands at the name is replaced; a folder is removed first when it is empty.
    Record old;
    ReadTrusted(folder, &old);
    if (renameat(folder, kNewFileName, folder, kFileName) != 0) {
        *reason = std::strerror(errno);
        unlinkat(folder, kNewFileName, 0);
        return false;
    }
    Step("write:renamed");
    return true;
}

}  // namespace

bool Write(pid_t pid) {
    std::string reason;
    int folder = NamedLockGuard::OpenFolder();
    bool written = false;
    if (folder < 0) {
        reason = "its folder is not this user's own";
    } else {
        written = WriteRecord(folder, pid, &reason);
        close(folder);
    }
    if (!written) {
        QLM_Logger_Log("%s: %s: Cannot record the installer host in %s (%s); it is not started\n", "QLM", "_info_",
                       RecordPath().c_str(), reason.c_str());
    }
    return written;
}

void Clear(pid_t pid) {
    int folder = NamedLockGuard::OpenFolder();
    if (folder < 0) return;
    Record record;
    if (ReadTrusted(folder, &record) == Found::kRecord && record.pid == pid && !Living(record)) {
        Step("clear:read");
        unlinkat(folder, kFileName, 0);
        Step("clear:removed");
    }
    close(folder);
}

bool HostAtWork(pid_t* host) {
    int folder = NamedLockGuard::OpenFolder();
    if (folder < 0) return false;
    Record record;
    bool atWork = false;
    if (ReadTrusted(folder, &record) == Found::kRecord) {
        if (Living(record)) {
            atWork = true;
            if (host != nullptr) *host = record.pid;
            QLM_Logger_Log("%s: %s: The installer host %d that an earlier run started is still at work\n", "QLM",
                           "_info_", static_cast<int>(record.pid));
        } else {
            QLM_Logger_Log("%s: %s: The installer host %d that an earlier run started has ended; its record is "
                           "cleared\n", "QLM", "_info_", static_cast<int>(record.pid));
            unlinkat(folder, kFileName, 0);
        }
    }
    close(folder);
    return atWork;
}

void SetStepHook(StepHook hook) { sStepHook = hook; }

}  // namespace InstallerHostRecord
