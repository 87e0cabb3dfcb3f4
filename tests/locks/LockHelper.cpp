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
//   lock_helper stress NAME COUNT PARALLEL RECORD  starts COUNT short-lived processes, PARALLEL
//       at a time, each of which probes and then takes the lock as a run does, trying again until
//       it has it, and appends to the file RECORD the line "FROM TO": the monotonic clock's
//       nanoseconds once it held the lock and before it let go (by a release, or by ending). Now
//       and then one takes the unit without undo and ends, or makes the semaphore and ends before
//       giving it its unit, as a run killed then would. Prints "ran N" once all have ended, N
//       counting those that ended as told.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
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

long long Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Records one holding from its start to now as one line, written whole.
bool RecordHolding(const char* record, long long from) {
    const std::string line = std::to_string(from) + " " + std::to_string(Now()) + "\n";
    int fd = open(record, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return false;
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return close(fd) == 0 && written;
}

// Exit status 0 when the process did what its index tells, else 1.
int StressOne(const std::string& name, int index, const char* record) {
    if (index % 97 == 5) {
        while (!TakeWithoutUndo(KeyOf(name))) usleep(1000);
        return RecordHolding(record, Now()) ? 0 : 1;
    }
    if (index % 1499 == 11) return semget(KeyOf(name), 1, IPC_CREAT | IPC_EXCL | 0600) >= 0 || errno == EEXIST ? 0 : 1;
    boost::shared_ptr<NamedLock> lock;
    for (;;) {
        NamedLock::IsLocked(name);
        if (NamedLock::AcquireLock(name, lock)) break;
        usleep(1000);
    }
    const long long from = Now();
    usleep(200);
    if (!RecordHolding(record, from)) return 1;
    if (index % 2 == 0) lock.reset();  // else the end of the process gives it back
    return 0;
}

int Stress(const std::string& name, int count, int parallel, const char* record) {
    int ran = 0, running = 0;
    for (int started = 0; started < count || running > 0;) {
        if (started < count && running < parallel) {
            pid_t pid = fork();
            if (pid == 0) _exit(StressOne(name, started, record));
            if (pid < 0) return 3;
            ++started;
            ++running;
            continue;
        }
        int status = 0;
        if (wait(&status) < 0) return 3;
        --running;
        ran += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::printf("ran %d\n", ran);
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
