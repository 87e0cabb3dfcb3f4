// Reading or appending to a file that outside input may have put in place: only a regular file,
// never through a link at its name, never blocking on a FIFO or device, and never reading more
// than asked.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

enum class BoundedReadResult {
    kRead,        // outBytes holds the whole file
    kMissing,     // nothing at the path (or a component is not a folder)
    kOpenFailed,  // it could not be opened; errno tells why (a link at the name gives ELOOP)
    kNotRegular,  // a folder, FIFO, device or socket
    kTooLarge,    // more than maxBytes, also when it grew while being read
    kReadFailed,
};

// Reads the file at path into outBytes, which is changed only on kRead.
BoundedReadResult ReadBoundedRegularFile(const std::string& path, std::size_t maxBytes, std::string& outBytes);

// The same for a file the caller opened already (its descriptor stays open), read from its
// current position on. Any file that is no regular one gives kNotRegular.
BoundedReadResult ReadBoundedOpenFile(int fd, std::size_t maxBytes, std::string& outBytes);

enum class AppendResult {
    kAppended,
    kNotRegular,  // a FIFO, device, folder or socket, or a link at the name: nothing written
    kOpenFailed,  // errno tells why (a missing folder gives ENOENT)
    kWriteFailed,
};

// Appends bytes to the regular file at path, made with mode 0644 when nothing is there.
AppendResult AppendToRegularFile(const std::string& path, const std::string& bytes);

}  // namespace Platform
