// The log file a run appends to. A log file never stands at the log path without its marker
// line: a new log is written beside the path and renamed into place, so runs that start together
// find either no log or a whole one, and all of them append to the one that got there first. The
// log is opened without following links and without blocking on a FIFO.
//
// The log folder is shared with every user, who may make anything at the log path first. A run
// as root appends only to a log that root owns, that has one name and that no other user may
// write: anything else there (another user's file, marker or not; a folder; a link; a FIFO) is
// replaced by a new log of root's. A folder that cannot be removed because it holds something is
// moved aside, under the name a new log is written under, and left to its owner. The one file of
// another user's that a root run takes lines from is the log of the user who relaunched it with
// administrator rights: its lines are carried over into the new log of root's, once.
//
// Only a run that holds the replacement lock replaces what stands at the path, and only after
// looking at it under that lock; a new log goes into a free path without the lock by a rename
// that never replaces. The lock is a file in this user's own folder of lock files (the one of
// NamedLockGuard.h), so that no other user can take it and hold a run back. A run holds a shared
// lock on the log it appends to for as long as it writes, and a log of its own user's is
// replaced or emptied only under the log's exclusive lock: a log that another run still writes
// to is appended to, also when it has grown past its size limit, so that no run's lines go to a
// file nobody will see.
#include "QLMLogFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "NamedLockGuard.h"
#include "OwnLockFile.h"
#include "Platform/BoundedFile.h"
#include "Platform/Settings.h"
#include "Platform/WriteAll.h"
#include "QLMLogText.h"
#include "QLMLogger.h"

namespace QLMLogFile {
namespace {

// A run that keeps losing the race for the log path gives up logging after this many tries.
const int kStartAttempts = 8;
// How long a run waits for the replacement lock, looking at the log path again after each
// pause. Only runs of the same user can hold it, each for milliseconds, but a loaded machine can
// stall one for seconds; a lock kept this long is held by something else, and the run then
// leaves the log path alone: a run that starts without a log does less harm than a log replaced
// under other runs.
const int kLockWaitSeconds = 30;
const useconds_t kLockPause = 2000;
const char kLockFileName[] = "qlm-log";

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
    static const std::string path = QLM_LogFilePath();
    return path;
}

std::string Why(const std::string& reason) { return LogPath() + ": " + reason; }

std::string WhyErrno(const std::string& what) { return Why(what + " (" + std::strerror(errno) + ")"); }

bool RunsAsRoot() { return geteuid() == 0; }

bool IsPlainSingleFile(int fd, struct stat* info) {
    return fstat(fd, info) == 0 && S_ISREG(info->st_mode) && info->st_nlink == 1;
}

// A file root may append to: its own, that no other user may write. Anyone who could write to
// it could empty or edit what root wrote.
bool IsRootsOwn(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The log of the user who relaunched this run with administrator rights, whose lines a root run
// carries over into its own log: that user's alone, and not over the size limit.
bool IsRelaunchersLog(int fd, const struct stat& info) {
    const Platform::Settings& settings = Platform::GetSettings();
    return settings.relaunched && settings.hasRelauncher && settings.relauncher != 0 &&
           info.st_uid == settings.relauncher && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           info.st_size <= kQLMLogFileMaxSize && FirstLineHoldsMarker(fd);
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
    Deadline giveUp(kLockWaitSeconds);
    while (!LockLogFile(fd, F_RDLCK) && (errno == EAGAIN || errno == EACCES || errno == EINTR) && !giveUp.Passed())
        usleep(kLockPause);
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && lstat(LogPath().c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// What a run finds at the log path.
struct Found {
    enum Kind { kNothing, kLog, kReplace, kCarryOver, kLoggingOff } kind = kNothing;
    // kLog: the log. kReplace: a plain file of this run's own user to be replaced, or -1 (for a
    // root run, anything that is not root's own). kCarryOver: the relauncher's log.
    int fd = -1;
    bool heldIsLog = false;  // the plain file to be replaced is a log
    bool oversized = false;  // ... and is to be emptied
    std::string why;         // kLoggingOff
};

Found Examine(bool emptyOversizedFile) {
    Found found;
    int fd = open(LogPath().c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            found.kind = Found::kNothing;
        } else if (errno == EISDIR && !RunsAsRoot()) {
            // Only root may remove or move another user's folder in the shared log folder.
            found.kind = Found::kLoggingOff;
            found.why = Why("a folder stands there");
        } else if (errno == EACCES && IsReadOnlyLog(LogPath().c_str())) {
            found.kind = Found::kLoggingOff;  // a log of root's: a normal user's run keeps none
        } else {
            found.kind = Found::kReplace;  // a link, a socket, a folder, a file this process may not read
        }
        return found;
    }
    struct stat info;
    if (!IsPlainSingleFile(fd, &info)) {
        close(fd);  // a FIFO, device or hard-linked file is never written to
        found.kind = Found::kReplace;
        return found;
    }
    if (RunsAsRoot() && !IsRootsOwn(info)) {
        if (IsRelaunchersLog(fd, info)) {
            found.kind = Found::kCarryOver;
            found.fd = fd;
        } else {
            close(fd);  // never written to, whatever it holds
            found.kind = Found::kReplace;
        }
        return found;
    }
    found.fd = fd;
    found.heldIsLog = FirstLineHoldsMarker(fd);
    found.oversized = emptyOversizedFile && info.st_size > kQLMLogFileMaxSize;
    found.kind = found.heldIsLog && !found.oversized ? Found::kLog : Found::kReplace;
    return found;
}

// A new log holding contents, under a fresh name beside the log path. Answers its descriptor
// (name set), or -1.
int WriteNewLogBeside(const std::string& contents, std::string& name) {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        name = LogPath() + "." + std::to_string(getpid()) + "." + std::to_string(now.tv_nsec + attempt);
        int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;  // made 0644 or less: no other user may write it
        // Held before anyone can see it at the log path.
        LockLogFile(fd, F_RDLCK);
        if (Platform::WriteAll(fd, contents)) return fd;
        const int error = errno;
        close(fd);
        unlink(name.c_str());
        errno = error;
        return -1;
    }
    return -1;
}

// Puts the new log at name in place of a folder at the log path (root only, under the
// replacement lock): an empty folder is removed; one that holds something is exchanged with the
// new log in one step and stays at name, its contents untouched and its owner's to clear away.
bool ReplaceFolder(const std::string& name) {
    if (rmdir(LogPath().c_str()) == 0) return rename(name.c_str(), LogPath().c_str()) == 0;
    return renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, LogPath().c_str(), RENAME_EXCHANGE) == 0;
}

// Puts a new log holding contents at the log path: by a rename that never replaces (EEXIST when
// another run was first, EINVAL when the file system cannot rename so), or by a plain rename,
// which the caller does only under the replacement lock. Answers its descriptor, or -1 with
// errno set. A link is never the way: it would show the log with a second name for a moment,
// and another run would take it for a planted hard link and replace it.
int PlaceNewLog(const std::string& contents, bool replace) {
    std::string name;
    int fd = WriteNewLogBeside(contents, name);
    if (fd < 0) return -1;
    int placed = replace ? rename(name.c_str(), LogPath().c_str())
                         : renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, LogPath().c_str(), RENAME_NOREPLACE);
    if (placed != 0 && replace && errno == EISDIR && RunsAsRoot() && ReplaceFolder(name)) placed = 0;
    if (placed == 0) return fd;
    int placeError = errno;
    unlink(name.c_str());
    close(fd);
    errno = placeError;
    return -1;
}

// The relauncher's log, open at fd, carried over into a new log of root's in its place: its
// lines, which that user could have edited, escaped as entries are, line by line.
int CarryOver(int fd, const std::string& markerEntry) {
    std::string lines;
    if (lseek(fd, 0, SEEK_SET) != 0 ||
        Platform::ReadBoundedOpenFile(fd, static_cast<std::size_t>(kQLMLogFileMaxSize), lines) !=
            Platform::BoundedReadResult::kRead)
        return PlaceNewLog(markerEntry, true);
    return PlaceNewLog(QLM_EscapeLogLines(lines), true);
}

// The replacement lock (see the top of this file). A run holds it from the look at the log path
// that decides on a replacement to the replacement itself, so that two runs never both replace
// the log (the second would replace the first one's new log, which the first and the runs after
// it write to unseen). The wait is bounded; a run that does not get the lock changes nothing at
// the log path.
class ReplacementLock {
public:
    ReplacementLock() = default;
    ReplacementLock(const ReplacementLock&) = delete;
    ReplacementLock& operator=(const ReplacementLock&) = delete;
    ~ReplacementLock() {
        if (mFd >= 0) close(mFd);  // closing gives the lock back
    }
    bool Held() const { return mHeld; }
    // Takes the lock when it is free; while another run holds it, pauses once. Answers false,
    // with the reason in *why, when the lock cannot be had: the wait is over, or the lock file
    // cannot be used.
    bool TakeOrPause(std::string* why) {
        if (mFd < 0) {
            const int folder = NamedLockGuard::OpenFolder();
            if (folder < 0) {
                *why = Why("the folder of this user's locks " + NamedLockGuard::Folder() + " cannot be used");
                return false;
            }
            mFd = OwnLockFile::Open(folder, kLockFileName);
            close(folder);
            if (mFd < 0) {
                *why = WhyErrno("its lock " + NamedLockGuard::Folder() + "/" + kLockFileName + " cannot be used");
                return false;
            }
            mGiveUp = Deadline(kLockWaitSeconds);
        }
        if (flock(mFd, LOCK_EX | LOCK_NB) == 0) return mHeld = true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *why = WhyErrno("its lock cannot be taken");
            return false;
        }
        if (mGiveUp.Passed()) {
            *why = Why("another run held its lock for " + std::to_string(kLockWaitSeconds) + " seconds");
            return false;
        }
        usleep(kLockPause);
        return true;
    }

private:
    int mFd = -1;
    bool mHeld = false;
    Deadline mGiveUp{0};
};

}  // namespace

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

Opened OpenForStart(bool emptyOversizedFile, const std::string& markerEntry) {
    Opened opened;
    ReplacementLock lock;
    bool renamesWithoutReplacing = true;  // the log folder's file system can
    for (int lostRaces = 0; lostRaces < kStartAttempts;) {
        Found found = Examine(emptyOversizedFile);
        if (found.kind == Found::kLog) {
            if (HoldIfInPlace(found.fd)) {
                opened.fd = found.fd;
                return opened;
            }
            close(found.fd);  // replaced meanwhile: look again
            ++lostRaces;
            continue;
        }
        if (found.kind == Found::kLoggingOff) {
            opened.why = found.why;
            return opened;
        }
        if ((found.kind != Found::kNothing || !renamesWithoutReplacing) && !lock.Held()) {
            // Another run may be placing or replacing the log: look again until it is in place
            // or this run holds the lock, and then decide on what is there.
            if (found.fd >= 0) close(found.fd);
            if (!lock.TakeOrPause(&opened.why)) return opened;
            continue;
        }
        if (found.kind == Found::kCarryOver) {
            opened.fd = CarryOver(found.fd, markerEntry);
            if (opened.fd < 0) opened.why = WhyErrno("the log of the user who started this run cannot be replaced");
            close(found.fd);
            return opened;
        }
        // A file that another run still appends to is neither replaced nor emptied: this run
        // appends to it as well (after a marker line when it has none).
        if (found.fd >= 0 && !LockLogFile(found.fd, F_WRLCK) && (errno == EAGAIN || errno == EACCES)) {
            if (!HoldIfInPlace(found.fd)) {
                close(found.fd);
                ++lostRaces;
                continue;
            }
            if (!found.heldIsLog) Platform::WriteAll(found.fd, markerEntry);
            opened.fd = found.fd;
            return opened;
        }
        // Under the lock a plain rename is safe where the path is free but the file system
        // cannot rename without replacing: every other run on it waits for the lock as well.
        int fd = PlaceNewLog(markerEntry, found.kind == Found::kReplace || !renamesWithoutReplacing);
        if (fd >= 0) {
            if (found.fd >= 0) close(found.fd);
            opened.fd = fd;
            return opened;
        }
        if (found.kind == Found::kNothing) {
            if (errno == EEXIST) {
                ++lostRaces;  // another run was first
                continue;
            }
            if (errno == EINVAL && renamesWithoutReplacing) {
                renamesWithoutReplacing = false;
                continue;
            }
        }
        if (found.fd < 0) {
            // A log folder that is missing is said by the run itself where it needs the folder.
            if (errno != ENOENT) opened.why = WhyErrno("no new log can be put there");
            return opened;
        }
        // The file cannot be replaced (its folder does not let this run): it is emptied when it
        // is oversized, and appended to after a marker line when it has none.
        const bool emptied = found.oversized && ftruncate(found.fd, 0) == 0;
        if (!found.heldIsLog || emptied) Platform::WriteAll(found.fd, markerEntry);
        LockLogFile(found.fd, F_RDLCK);  // from exclusive to shared in one step
        opened.fd = found.fd;
        return opened;
    }
    opened.why = Why("other runs kept replacing it");
    return opened;
}

}  // namespace QLMLogFile
