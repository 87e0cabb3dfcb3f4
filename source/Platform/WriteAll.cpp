// The one write-everything loop (see WriteAll.h).
#include "WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace Platform {

bool WriteAll(int fd, const void* data, std::size_t size, WriteCall call) {
    if (call == nullptr) call = ::write;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = call(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes nothing would take nothing the next time either.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WriteAll(int fd, const std::string& text, WriteCall call) { return WriteAll(fd, text.data(), text.size(), call); }

}  // namespace Platform
