// A descriptor owned by one scope: closed when it goes, keeping errno as it was, so that a
// function can fail with the errno of the call that failed and still close what it opened.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace Platform {

class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : mFd(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { Reset(-1); }
    int Get() const { return mFd; }
    int Release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }
    void Reset(int fd) {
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
