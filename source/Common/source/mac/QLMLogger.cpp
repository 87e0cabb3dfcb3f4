// The log file's entries: each stamped with the local time and the process id, escaped so that
// it stays one line, and written as one unit. Where the file is and who may write it is
// QLMLogFile.cpp's.
#include "QLMLogger.h"

#include <fcntl.h>
#include <stdio.h>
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
#include "QLMLogFile.h"
#include "QLMLogText.h"

const char* const kQLMLogFileMagicString = "__QLM_LOG_FILE__";

namespace {

FILE* fp = nullptr;
int gLogFd = -1;   // fp's descriptor: each entry is one write to it, past the stream's buffer
int gPid = 0;      // the process id the entries carry, taken when the log is started
std::mutex gLogMutex;  // one entry is written as one unit
uint32_t clock_start_time = 0;

const std::string& LogPath() {
    static const std::string path = Platform::SystemPath("/tmp/qlm.log");
    return path;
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
    QLMLogFile::Opened opened = QLMLogFile::OpenForStart(emptyOversizedFile, MarkerEntry());
    const int fd = opened.fd;
    if (fd < 0) {
        // Logging stays off; the one place where a run without a log can say so.
        if (!opened.why.empty()) std::fprintf(stderr, "Quarnix: this run keeps no log: %s\n", opened.why.c_str());
        return;
    }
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
    bool valid = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && QLMLogFile::FirstLineHoldsMarker(fd);
    close(fd);
    return valid;
}

int QLM_exists(const char* path) { return path != nullptr && access(path, F_OK) == 0 ? 1 : 0; }

int QLM_unlink(const char* path) { return path != nullptr && unlink(path) == 0 ? 1 : 0; }

void QLM_WallClock_Reset() { clock_start_time = TickCount(); }

float QLM_WallClock_Time() { return static_cast<float>(TickCount() - clock_start_time) / 60.0f; }
