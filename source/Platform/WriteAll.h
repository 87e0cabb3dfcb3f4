// Writing a whole buffer to a descriptor: the one loop every part of the program uses, so that
// interrupted and short writes are handled the same way everywhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Platform {

// The write call WriteAll makes; a test may pass its own to play the kernel's rare answers.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes all size bytes at data to fd, retrying a write that a signal interrupted (EINTR) and
// going on after a short write. True when every byte was written. False when a write fails
// (errno tells why; a non-blocking descriptor that would block gives EAGAIN) or writes nothing
// at all (errno is then EIO), so the loop always ends. On false an unknown part of the bytes
// may have been written.
bool WriteAll(int fd, const void* data, std::size_t size, WriteCall call = nullptr);

// The same for the bytes of text.
bool WriteAll(int fd, const std::string& text, WriteCall call = nullptr);

}  // namespace Platform
