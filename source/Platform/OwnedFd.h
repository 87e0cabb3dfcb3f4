// A descriptor owned by one scope (-1 for none): closed when it goes, keeping errno as it was, so
// that a function can fail with the errno of the call that failed and still close what it opened.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace Platform {

class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : mFd(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : mFd(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(-1); }

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    // Hands the descriptor over: it is no longer closed here.
    int release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd) {
        if (mFd >= 0) {
            int saved = errno;
            close(mFd);
            errno = saved;
        }
        mFd = fd;
    }

private:
    int mFd;
};

}  // namespace Platform
