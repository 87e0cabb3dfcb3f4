/*
 * Reads or appends to a file through a descriptor whose type is checked with fstat after the open,
 * so the check holds for the very file in use even if the name is given to another one meanwhile.
 * Reading by path only opens and closes; the type and size checks are in the function for open
 * files.
 */
#include "Platform/BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/WriteAll.h"

namespace Platform {

BoundedReadResult ReadBoundedRegularFile(const std::string& path, std::size_t maxBytes, std::string& outBytes) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? BoundedReadResult::kMissing : BoundedReadResult::kOpenFailed;
    const BoundedReadResult result = ReadBoundedOpenFile(fd, maxBytes, outBytes);
    close(fd);
    return result;
}

BoundedReadResult ReadBoundedOpenFile(int fd, std::size_t maxBytes, std::string& outBytes) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return BoundedReadResult::kNotRegular;
    // The negative case is tested first, since the cast would turn it into a huge number.
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes)
        return BoundedReadResult::kTooLarge;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return BoundedReadResult::kReadFailed;
        if (got == 0) break;
        // The size from fstat may be outdated by now, so the limit is tested again before each
        // append: with maxBytes 10 and 8 bytes held, a read of 3 ends here.
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) return BoundedReadResult::kTooLarge;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    outBytes.swap(bytes);
    return BoundedReadResult::kRead;
}

AppendResult AppendToRegularFile(const std::string& path, const std::string& bytes) {
    // A link at the name (ELOOP), a folder (EISDIR) and a FIFO without a reader, which refuses a
    // non-blocking open for writing (ENXIO), are no file to append to.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == ELOOP || errno == EISDIR || errno == ENXIO ? AppendResult::kNotRegular
                                                                    : AppendResult::kOpenFailed;
    struct stat info;
    // A FIFO that has a reader opens without an error, so the type still has to be checked before
    // anything is written.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return AppendResult::kNotRegular;
    }
    bool written = WriteAll(fd, bytes);
    // Some file systems report a failed write only at close, so that counts as a failure too.
    if (close(fd) != 0) written = false;
    return written ? AppendResult::kAppended : AppendResult::kWriteFailed;
}

}  // namespace Platform
