// A process that takes or probes one named lock for the lock tests.
//   lock_helper hold NAME   prints "held" or "busy"; a holder then waits until it is killed
//   lock_helper probe NAME  prints "locked" or "free"
//   lock_helper probe-loop NAME  probes once, prints "probing", then probes until it is killed
//   lock_helper cycle NAME  takes and releases the lock, prints "released" (or "busy"), and ends
//   lock_helper make-unset NAME  makes the name's semaphore and ends before giving it its unit
//                                (as a run killed at that moment), prints "made"
//   lock_helper take-no-undo NAME  takes the unit of the name's semaphore (made free when there
//                                  is none) so that its end does not give it back, prints "taken"
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "NamedLock.h"
#include "Platform/Settings.h"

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
    int key = -1;
    if (!NamedLockKeyInFolder(Platform::SystemPath("/tmp"), name, key)) return 3;
    if (std::strcmp(argv[1], "make-unset") == 0) {
        if (semget(key, 1, IPC_CREAT | IPC_EXCL | 0600) < 0) return 3;
        std::printf("made\n");
        return 0;
    }
    if (std::strcmp(argv[1], "take-no-undo") == 0) {
        int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0 && semctl(id, 0, SETVAL, 1) != 0) return 3;
        if (id < 0) id = semget(key, 1, 0600);
        struct sembuf take = {0, -1, IPC_NOWAIT};
        if (id < 0 || semop(id, &take, 1) != 0) return 3;
        std::printf("taken\n");
        return 0;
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
