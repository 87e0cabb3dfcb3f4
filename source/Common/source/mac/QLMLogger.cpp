// The log file. It is opened once, without following links and without blocking on a FIFO;
// anything at the log path that is not one plain file of ours is replaced by a new log.
#include "QLMLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/Settings.h"

const char* const kQLMLogFileMagicString = "__QLM_LOG_FILE__";

namespace {

FILE* fp = nullptr;
std::mutex gLogMutex;  // one entry is written as one unit
uint32_t clock_start_time = 0;

const std::string& LogPath() {
    static const std::string path = Platform::SystemPath("/tmp/qlm.log");
    return path;
}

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

int CreateLogExclusively(const char* path) {
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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
    const char* path = LogPath().c_str();

    bool valid = false;
    int fd = open(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = CreateLogExclusively(path);
        if (fd < 0) return;  // logging stays off
        fp = fdopen(fd, "a");
        if (fp == nullptr) {
            close(fd);
            return;
        }
        QLM_Logger_Log("%s\n", kQLMLogFileMagicString);
        return;
    }
    if (fd < 0 && errno == EACCES) {
        // Readable but not writable: a valid log cannot be appended to, logging is off. An
        // unreadable one is invalid and is made anew below when its folder allows it.
        int readFd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (readFd >= 0) {
            struct stat info;
            bool readableLog = IsPlainSingleFile(readFd, &info) && FirstLineHoldsMarker(readFd);
            close(readFd);
            if (readableLog) return;
        }
    }
    if (fd >= 0) {
        struct stat info;
        if (IsPlainSingleFile(fd, &info)) {
            if (emptyOversizedFile && info.st_size > kQLMLogFileMaxSize) {
                if (ftruncate(fd, 0) != 0) { /* an unemptied file is judged below as it is */ }
            }
            valid = FirstLineHoldsMarker(fd);
        } else {
            close(fd);  // a FIFO, device, folder or hard-linked file is never written to
            fd = -1;
        }
    }
    if (valid) {
        fp = fdopen(fd, "a");
        if (fp == nullptr) close(fd);
        return;
    }

    // Invalid: replace it with a new log that starts with the marker.
    if (unlink(path) == 0 || errno == ENOENT) {
        if (fd >= 0) close(fd);
        fd = CreateLogExclusively(path);
    } else if (fd < 0) {
        return;  // cannot be removed and is not ours to write: logging stays off
    }
    if (fd < 0) return;
    fp = fdopen(fd, "a");
    if (fp == nullptr) {
        close(fd);
        return;
    }
    QLM_Logger_Log("%s\n", kQLMLogFileMagicString);
}

void QLM_Logger_Stamp() {
    if (fp == nullptr) return;
    char timeText[100] = {0};
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (fp == nullptr) return;
    fprintf(fp, "%s [%d] ", timeText, static_cast<int>(getpid()));
    fflush(fp);
}

void QLM_Logger_Log(const char* format, ...) {
    if (fp == nullptr || format == nullptr) return;
    char timeText[100] = {0};
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);

    std::string entry = std::string(timeText) + " [" + std::to_string(static_cast<int>(getpid())) + "] ";
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(length));
        entry += text;
    }
    va_end(args);

    std::lock_guard<std::mutex> lock(gLogMutex);
    if (fp == nullptr) return;
    // One write of the whole entry, so that even runs of other processes appending to the same
    // file never split it.
    fflush(fp);
    const char* data = entry.data();
    size_t left = entry.size();
    while (left > 0) {
        ssize_t written = write(fileno(fp), data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void QLM_Logger_End() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (fp == nullptr) return;
    fclose(fp);
    fp = nullptr;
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
