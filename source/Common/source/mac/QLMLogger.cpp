// The log file. A log file never stands at the log path without its marker line: a new log is
// written beside the path and renamed into place, so runs that start together find either no log
// or a whole one, and all of them append to the one that got there first. The log is opened
// without following links and without blocking on a FIFO; anything at the log path that is not
// one plain file of ours is replaced by a new log. Only a run that holds the log folder's lock
// replaces what stands at the path, and only after looking at it under that lock; a new log goes
// into a free path without the lock by a rename that never replaces. A run holds a shared lock on
// the log it appends to for as long as it writes, and a log is replaced or emptied only under its
// exclusive lock: a log that another run still writes to is appended to, also when it has grown
// past its size limit, so that no run's lines go to a file nobody will see.
#include "QLMLogger.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/Settings.h"
#include "Platform/WriteAll.h"
#include "QLMLogText.h"

const char* const kQLMLogFileMagicString = "__QLM_LOG_FILE__";

namespace {

FILE* fp = nullptr;
int gLogFd = -1;   // fp's descriptor: each entry is one write to it, past the stream's buffer
int gPid = 0;      // the process id the entries carry, taken when the log is started
std::mutex gLogMutex;  // one entry is written as one unit
uint32_t clock_start_time = 0;

// A run that keeps losing the race for the log path gives up logging after this many tries.
const int kStartAttempts = 8;
// How long a run waits for the log folder's lock, looking at the log path again after each
// pause. A run holds the lock for milliseconds, but a loaded machine can stall it for seconds;
// a lock kept this long is held by something else, and the run then leaves the log path alone:
// a run that starts late and without a log does less harm than a log replaced under other runs.
const int kFolderLockWaitSeconds = 30;
const useconds_t kFolderLockPause = 2000;

// The end of a bounded wait for a lock.
class Deadline {
public:
    explicit Deadline(int seconds) {
        clock_gettime(CLOCK_MONOTONIC, &mAt);
        mAt.tv_sec += seconds;
    }
    bool Passed() const {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec > mAt.tv_sec || (now.tv_sec == mAt.tv_sec && now.tv_nsec >= mAt.tv_nsec);
    }

private:
    struct timespec mAt;
};

const std::string& LogPath() {
    static const std::string path = Platform::SystemPath("/tmp/qlm.log");
    return path;
}

std::string LogFolder() {
    const std::string& path = LogPath();
    return path.substr(0, path.rfind('/') + 1);
}

// The entry as it goes to the file: local time, process id, then the caller's text. The text is
// escaped here, the one place every entry goes through, so that no name or file content of
// another user that a message carries can start a line of its own.
std::string FormatEntry(const char* format, va_list args) {
    char timeText[100] = {0};
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[160];
    int prefixLength = snprintf(prefix, sizeof prefix, "%s [%d] ", timeText, gPid);
    std::string entry(prefix, prefixLength > 0 ? static_cast<size_t>(prefixLength) : 0);

    char buffer[1024];
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(buffer, sizeof buffer, format, measure);
    va_end(measure);
    if (length <= 0) return entry;
    std::string text;
    if (static_cast<size_t>(length) < sizeof buffer) {
        text.assign(buffer, static_cast<size_t>(length));
    } else {
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    return entry.append(QLM_EscapeLogText(text));
}

std::string Entry(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Entry(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string entry = FormatEntry(format, args);
    va_end(args);
    return entry;
}

// The first entry of every log file.
std::string MarkerEntry() { return Entry("%s\n", kQLMLogFileMagicString); }

// Reads the first line of an open descriptor the way QLM_fgetline reads a stream (at most 127
// characters looked at) and tells whether it holds the marker.
bool FirstLineHoldsMarker(int fd) {
    int copy = dup(fd);
    if (copy < 0) return false;
    FILE* stream = fdopen(copy, "r");
    if (stream == nullptr) {
        close(copy);
        return false;
    }
    rewind(stream);
    char buffer[128];
    std::memset(buffer, 0, sizeof buffer);
    QLM_fgetline(stream, buffer, sizeof buffer);
    fclose(stream);
    return std::strstr(buffer, kQLMLogFileMagicString) != nullptr;
}

bool IsPlainSingleFile(int fd, struct stat* info) {
    return fstat(fd, info) == 0 && S_ISREG(info->st_mode) && info->st_nlink == 1;
}

// A valid log that this process may read but not append to.
bool IsReadOnlyLog(const char* path) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool log = IsPlainSingleFile(fd, &info) && FirstLineHoldsMarker(fd);
    close(fd);
    return log;
}

// The log's own lock, held by open file: shared by every run that appends to the log, exclusive
// for the run that replaces or empties it. Only a process that may write to the log can take the
// exclusive lock, so a user who may only read a log of root's can keep it from being emptied but
// never keeps a run from logging. False when the lock is held the other way (or cannot be had).
bool LockLogFile(int fd, short type) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Takes the shared lock of the log open at fd, waiting while a run that replaces it holds the
// exclusive one (a bounded wait: past it the run appends without the lock), and answers whether
// the log path still names that file: a run that was replacing it has put a new log there.
bool HoldIfInPlace(int fd) {
    Deadline giveUp(kFolderLockWaitSeconds);
    while (!LockLogFile(fd, F_RDLCK) && (errno == EAGAIN || errno == EACCES || errno == EINTR) && !giveUp.Passed())
        usleep(kFolderLockPause);
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && lstat(LogPath().c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// What a run finds at the log path.
struct Found {
    enum Kind { kNothing, kLog, kReplace, kLoggingOff } kind = kNothing;
    int fd = -1;             // open for appending: the log, or a plain file that is to be replaced
    bool heldIsLog = false;  // the plain file to be replaced is a log
    bool oversized = false;  // ... and is to be emptied
};

Found Examine(bool emptyOversizedFile) {
    Found found;
    int fd = open(LogPath().c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) found.kind = Found::kNothing;
        else if (errno == EISDIR) found.kind = Found::kLoggingOff;  // a folder is never replaced
        else if (errno == EACCES && IsReadOnlyLog(LogPath().c_str())) found.kind = Found::kLoggingOff;
        else found.kind = Found::kReplace;  // a link, a socket, a file this process may not read
        return found;
    }
    struct stat info;
    if (!IsPlainSingleFile(fd, &info)) {
        close(fd);  // a FIFO, device or hard-linked file is never written to
        found.kind = Found::kReplace;
        return found;
    }
    found.fd = fd;
    found.heldIsLog = FirstLineHoldsMarker(fd);
    found.oversized = emptyOversizedFile && info.st_size > kQLMLogFileMaxSize;
    found.kind = found.heldIsLog && !found.oversized ? Found::kLog : Found::kReplace;
    return found;
}

// A new log holding only its marker entry, under a fresh name beside the log path. Answers its
// descriptor (name set), or -1.
int WriteNewLogBeside(std::string& name) {
    const std::string marker = MarkerEntry();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        name = LogPath() + "." + std::to_string(gPid) + "." + std::to_string(now.tv_nsec + attempt);
        int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        // Held before anyone can see it at the log path.
        LockLogFile(fd, F_RDLCK);
        if (Platform::WriteAll(fd, marker)) return fd;
        close(fd);
        unlink(name.c_str());
        return -1;
    }
    return -1;
}

// Puts a new log at the log path: by a rename that never replaces (EEXIST when another run was
// first, EINVAL when the file system cannot rename so), or by a plain rename, which the caller
// does only under the log folder's lock. Answers its descriptor, or -1 with errno set. A link is
// never the way: it would show the log with a second name for a moment, and another run would
// take it for a planted hard link and replace it.
int PlaceNewLog(bool replace) {
    std::string name;
    int fd = WriteNewLogBeside(name);
    if (fd < 0) return -1;
    int placed = replace ? rename(name.c_str(), LogPath().c_str())
                         : renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, LogPath().c_str(), RENAME_NOREPLACE);
    if (placed == 0) return fd;
    int placeError = errno;
    unlink(name.c_str());
    close(fd);
    errno = placeError;
    return -1;
}

// The log folder's advisory lock. A run holds it from the look at the log path that decides on
// a replacement to the replacement itself, so that two runs never both replace the log (the
// second would replace the first one's new log, which the first and the runs after it write to
// unseen). The wait is bounded, so that a lock someone keeps cannot hold up a run; a run that
// does not get the lock changes nothing at the log path.
class ReplacementLock {
public:
    ReplacementLock() = default;
    ReplacementLock(const ReplacementLock&) = delete;
    ReplacementLock& operator=(const ReplacementLock&) = delete;
    ~ReplacementLock() {
        if (mFd >= 0) close(mFd);  // closing gives the lock back
    }
    bool Held() const { return mHeld; }
    // Takes the lock when it is free; while someone else holds it, pauses once. Answers false
    // when the lock cannot be had: the wait is over, or the folder cannot be locked.
    bool TakeOrPause() {
        if (mFd < 0) {
            mFd = open(LogFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (mFd < 0) return false;
            mGiveUp = Deadline(kFolderLockWaitSeconds);
        }
        if (flock(mFd, LOCK_EX | LOCK_NB) == 0) return mHeld = true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (mGiveUp.Passed()) return false;
        usleep(kFolderLockPause);
        return true;
    }

private:
    int mFd = -1;
    bool mHeld = false;
    Deadline mGiveUp{0};
};

// The descriptor of the log this run appends to, made or replaced as the start requires; -1
// when logging stays off.
int OpenLogForStart(bool emptyOversizedFile) {
    ReplacementLock lock;
    bool renamesWithoutReplacing = true;  // the log folder's file system can
    for (int lostRaces = 0; lostRaces < kStartAttempts;) {
        Found found = Examine(emptyOversizedFile);
        if (found.kind == Found::kLog) {
            if (HoldIfInPlace(found.fd)) return found.fd;
            close(found.fd);  // replaced meanwhile: look again
            ++lostRaces;
            continue;
        }
        if (found.kind == Found::kLoggingOff) return -1;
        if ((found.kind == Found::kReplace || !renamesWithoutReplacing) && !lock.Held()) {
            // Another run may be placing or replacing the log: look again until it is in place
            // or this run holds the lock, and then decide on what is there.
            if (found.fd >= 0) close(found.fd);
            if (!lock.TakeOrPause()) return -1;
            continue;
        }
        // A file that another run still appends to is neither replaced nor emptied: this run
        // appends to it as well (after a marker line when it has none).
        if (found.fd >= 0 && !LockLogFile(found.fd, F_WRLCK) && (errno == EAGAIN || errno == EACCES)) {
            if (!HoldIfInPlace(found.fd)) {
                close(found.fd);
                ++lostRaces;
                continue;
            }
            if (!found.heldIsLog) Platform::WriteAll(found.fd, MarkerEntry());
            return found.fd;
        }
        // Under the lock a plain rename is safe where the path is free but the file system
        // cannot rename without replacing: every other run on it waits for the lock as well.
        int fd = PlaceNewLog(found.kind == Found::kReplace || !renamesWithoutReplacing);
        if (fd >= 0) {
            if (found.fd >= 0) close(found.fd);
            return fd;
        }
        if (found.kind == Found::kNothing) {
            if (errno == EEXIST) ++lostRaces;  // another run was first
            else if (errno == EINVAL && renamesWithoutReplacing) renamesWithoutReplacing = false;
            else return -1;
            continue;
        }
        if (found.fd < 0) return -1;
        // The file cannot be replaced (its folder does not let this run): it is emptied when it
        // is oversized, and appended to after a marker line when it has none.
        const bool emptied = found.oversized && ftruncate(found.fd, 0) == 0;
        if (!found.heldIsLog || emptied) Platform::WriteAll(found.fd, MarkerEntry());
        LockLogFile(found.fd, F_RDLCK);  // from exclusive to shared in one step
        return found.fd;
    }
    return -1;
}

uint32_t TickCount() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long ticks = static_cast<unsigned long long>(now.tv_sec) * 60ULL +
                               static_cast<unsigned long long>(now.tv_nsec) / (1000000000ULL / 60ULL);
    return static_cast<uint32_t>(ticks);
}

}  // namespace

const char* QLM_LogFilePath() { return LogPath().c_str(); }

void QLM_Logger_Start(bool emptyOversizedFile) {
    if (fp != nullptr) return;
    gPid = static_cast<int>(getpid());
    int fd = OpenLogForStart(emptyOversizedFile);
    if (fd < 0) return;  // logging stays off
    fp = fdopen(fd, "a");
    if (fp == nullptr) {
        close(fd);
        return;
    }
    gLogFd = fd;
}

void QLM_Logger_Stamp() {
    if (fp == nullptr) return;
    std::string prefix = Entry("%s", "");
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (fp != nullptr) Platform::WriteAll(gLogFd, prefix);
}

void QLM_Logger_Log(const char* format, ...) {
    if (fp == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string entry = FormatEntry(format, args);
    va_end(args);
    // One write of the whole entry, so that even runs of other processes appending to the same
    // file never split it.
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (fp != nullptr) Platform::WriteAll(gLogFd, entry);
}

void QLM_Logger_End() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (fp == nullptr) return;
    fclose(fp);
    fp = nullptr;
    gLogFd = -1;
}

int QLM_fgetline(FILE* stream, char* buffer, int size) {
    if (stream == nullptr || buffer == nullptr || size <= 0) return -1;
    int stored = 0;
    bool readAny = false;
    for (;;) {
        int c = fgetc(stream);
        if (c == EOF) break;
        readAny = true;
        if (c == '\n') break;
        if (c == '\r') {
            int next = fgetc(stream);
            if (next != '\n' && next != EOF) ungetc(next, stream);
            break;
        }
        if (stored < size - 1) buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    if (!readAny) return -1;
    return stored;
}

bool IsQLMLogfileValid(const char* path) {
    if (path == nullptr) return false;
    struct stat linkInfo;
    if (lstat(path, &linkInfo) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (S_ISLNK(linkInfo.st_mode)) return false;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool valid = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && FirstLineHoldsMarker(fd);
    close(fd);
    return valid;
}

int QLM_exists(const char* path) { return path != nullptr && access(path, F_OK) == 0 ? 1 : 0; }

int QLM_unlink(const char* path) { return path != nullptr && unlink(path) == 0 ? 1 : 0; }

void QLM_WallClock_Reset() { clock_start_time = TickCount(); }

float QLM_WallClock_Time() { return static_cast<float>(TickCount() - clock_start_time) / 60.0f; }
