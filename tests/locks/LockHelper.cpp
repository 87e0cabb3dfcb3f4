// A process that takes or probes one named lock for the lock tests.
//   lock_helper hold NAME   prints "held" or "busy"; a holder then waits until it is killed
//   lock_helper probe NAME  prints "locked" or "free"
//   lock_helper probe-loop NAME  probes once, prints "probing", then probes until it is killed
//   lock_helper cycle NAME  takes and releases the lock, prints "released" (or "busy"), and ends
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "NamedLock.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string name = argv[2];
    if (std::strcmp(argv[1], "probe") == 0) {
        std::printf("%s\n", NamedLock::IsLocked(name) ? "locked" : "free");
        return 0;
    }
    if (std::strcmp(argv[1], "probe-loop") == 0) {
        NamedLock::IsLocked(name);
        std::printf("probing\n");
        std::fflush(stdout);
        for (;;) NamedLock::IsLocked(name);
    }
    if (std::strcmp(argv[1], "hold") == 0) {
        boost::shared_ptr<NamedLock> lock;
        bool taken = NamedLock::AcquireLock(name, lock);
        std::printf("%s\n", taken ? "held" : "busy");
        std::fflush(stdout);
        if (!taken) return 1;
        for (;;) pause();
    }
    if (std::strcmp(argv[1], "cycle") == 0) {
        boost::shared_ptr<NamedLock> lock;
        bool taken = NamedLock::AcquireLock(name, lock);
        lock.reset();
        std::printf("%s\n", taken ? "released" : "busy");
        return taken ? 0 : 1;
    }
    return 2;
}
