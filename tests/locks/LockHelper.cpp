// A process that takes or probes one named lock for the lock tests.
//   lock_helper hold NAME   prints "held" or "busy"; a holder then waits until it is killed
//   lock_helper probe NAME  prints "locked" or "free"
//   lock_helper probe-loop NAME  probes once, prints "probing", then probes until it is killed
//   lock_helper cycle NAME  takes and releases the lock, prints "released" (or "busy"), and ends
//   lock_helper make-unset NAME  makes the name's semaphore and ends before giving it its unit
//                                (as a run killed at that moment), prints "made"
//   lock_helper take-no-undo NAME  takes the unit of the name's semaphore (made free when there
//                                  is none) so that its end does not give it back, prints "taken"
//   lock_helper hold-leader-ends NAME  as hold, but the main thread ends after it took the lock
//                                      while another thread of the process goes on
//   lock_helper stepwise-hold NAME  as hold, but at each step of looking the lock up it prints
//                                   "step STEP" and goes on only when a line arrives on its input
//   lock_helper stress NAME COUNT PARALLEL MARKER  starts COUNT short-lived processes, PARALLEL at
//       a time, that probe and then take the lock as a run does; a holder makes the file MARKER
//       while it holds the lock and removes it before it lets go (by a release, or by ending).
//       Now and then one takes the unit without undo and ends, or makes the semaphore and ends
//       before giving it its unit, as a run killed then would. Prints "held H double D": how
//       many took the lock, and how many found MARKER there, that is another holder at once.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "NamedLock.h"
#include "Platform/Settings.h"

namespace {

void WaitForALine(const char* step) {
    std::printf("step %s\n", step);
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

int KeyOf(const std::string& name) {
    int key = -1;
    NamedLockKeyInFolder(Platform::SystemPath("/tmp"), name, key);
    return key;
}

// The unit taken without undo (made free when there is none); true when taken.
bool TakeWithoutUndo(int key) {
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0 && semctl(id, 0, SETVAL, 1) != 0) return false;
    if (id < 0) id = semget(key, 1, 0600);
    struct sembuf take = {0, -1, IPC_NOWAIT};
    return id >= 0 && semop(id, &take, 1) == 0;
}

// Holding the lock: the marker must not be there already. Exit status 0 not held, 1 held,
// 2 held while another held it too.
int HoldBriefly(const char* marker) {
    int fd = open(marker, O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) return errno == EEXIST ? 2 : 3;
    close(fd);
    usleep(200);
    unlink(marker);
    return 1;
}

int StressOne(const std::string& name, int index, const char* marker) {
    if (index % 97 == 5) return TakeWithoutUndo(KeyOf(name)) ? HoldBriefly(marker) : 0;
    if (index % 1499 == 11) {
        semget(KeyOf(name), 1, IPC_CREAT | IPC_EXCL | 0600);
        return 0;
    }
    NamedLock::IsLocked(name);
    boost::shared_ptr<NamedLock> lock;
    if (!NamedLock::AcquireLock(name, lock)) return 0;
    int held = HoldBriefly(marker);
    if (index % 2 == 0) lock.reset();  // else the end of the process gives it back
    return held;
}

int Stress(const std::string& name, int count, int parallel, const char* marker) {
    int held = 0, doubles = 0, running = 0;
    for (int started = 0; started < count || running > 0;) {
        if (started < count && running < parallel) {
            pid_t pid = fork();
            if (pid == 0) _exit(StressOne(name, started, marker));
            if (pid < 0) return 3;
            ++started;
            ++running;
            continue;
        }
        int status = 0;
        if (wait(&status) < 0) return 3;
        --running;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
        held += code == 1 || code == 2;
        doubles += code == 2;
    }
    std::printf("held %d double %d\n", held, doubles);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "stress") == 0)
        return Stress(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (argc != 3) return 2;
    std::string mode = argv[1];
    const std::string name = argv[2];
    if (mode == "stepwise-hold") {
        SetNamedLockStepHook(WaitForALine);
        mode = "hold";
    }
    if (mode == "probe") {
        std::printf("%s\n", NamedLock::IsLocked(name) ? "locked" : "free");
        return 0;
    }
    if (mode == "probe-loop") {
        NamedLock::IsLocked(name);
        std::printf("probing\n");
        std::fflush(stdout);
        for (;;) NamedLock::IsLocked(name);
    }
    if (mode == "hold" || mode == "hold-leader-ends") {
        boost::shared_ptr<NamedLock> lock;
        bool taken = NamedLock::AcquireLock(name, lock);
        std::printf("%s\n", taken ? "held" : "busy");
        std::fflush(stdout);
        if (!taken) return 1;
        if (mode == "hold-leader-ends") {
            new boost::shared_ptr<NamedLock>(lock);  // kept: the main thread's end unwinds its stack
            pthread_t other;
            pthread_create(&other, nullptr, [](void*) -> void* {
                for (;;) pause();
            }, nullptr);
            pthread_exit(nullptr);
        }
        for (;;) pause();
    }
    int key = KeyOf(name);
    if (key == -1) return 3;
    if (mode == "make-unset") {
        if (semget(key, 1, IPC_CREAT | IPC_EXCL | 0600) < 0) return 3;
        std::printf("made\n");
        return 0;
    }
    if (mode == "take-no-undo") {
        if (!TakeWithoutUndo(key)) return 3;
        std::printf("taken\n");
        return 0;
    }
    if (mode == "cycle") {
        boost::shared_ptr<NamedLock> lock;
        bool taken = NamedLock::AcquireLock(name, lock);
        lock.reset();
        std::printf("%s\n", taken ? "released" : "busy");
        return taken ? 0 : 1;
    }
    return 2;
}
