#include "FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The changes to the names in a folder, and to the folder itself; what happens inside the files
// and folders it holds is not reported.
const uint32_t kNameChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch() : mFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (mFd >= 0) close(mFd);
}

int FolderWatch::Watch(int folderFd) {
    if (mFd < 0 || folderFd < 0) return -1;
    // Through the descriptor's own name in /proc: the folder that is open, not whatever a path
    // leads to by now.
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", folderFd);
    int watch = inotify_add_watch(mFd, name, kNameChanges);
    return watch >= 0 ? watch : -1;
}

bool FolderWatch::Changes(std::vector<std::pair<int, std::string> >* changes) {
    if (mFd < 0) return false;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(mFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN;
        if (got == 0) return false;
        for (ssize_t at = 0; at < got;) {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) return false;
            const bool self = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
            const std::string name = self || event->len == 0 ? std::string() : std::string(event->name);
            changes->push_back(std::make_pair(event->wd, name));
        }
    }
}
