#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "NamedLock.h"
#include "TestSupport.h"

namespace {

// A running lock_helper, its first output line read; killed when the object goes away.
class Helper {
public:
    Helper(const std::string& mode, const std::string& name, bool asNobody = false) {
        int out[2];
        if (pipe(out) != 0) return;
        mPid = fork();
        if (mPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> args;
            if (asNobody) args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            args.insert(args.end(), {LOCK_HELPER, mode, name});
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        mOut = out[0];
    }
    ~Helper() {
        Kill();
        if (mOut >= 0) close(mOut);
    }
    // Waits up to ms for output; true when there was none.
    bool Quiet(int ms) {
        struct pollfd out = {mOut, POLLIN, 0};
        return poll(&out, 1, ms) == 0;
    }
    std::string Line() {
        std::string line;
        char c;
        while (read(mOut, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Waits until the process has ended and leaves it uncollected (a zombie), as a parent that
    // has not looked yet would.
    void AwaitEndUncollected() {
        siginfo_t info;
        if (mPid > 0) waitid(P_PID, static_cast<id_t>(mPid), &info, WEXITED | WNOWAIT);
    }
    void Kill() {
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = -1;
    }

private:
    pid_t mPid = -1;
    int mOut = -1;
};

// Every test works under a root of its own, so the keys are not those of the real "/tmp";
// the semaphores the test made are removed at its end.
class NamedLocks : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(root.path());
        // Readable by everyone, so that a process of another user can derive the keys.
        chmod(root.path().c_str(), 0755);
        chmod((root / "tmp").c_str(), 01777);
    }
    void TearDown() override {
        for (const std::string& name : used) {
            int id = semget(KeyOf(name), 0, 0);
            if (id >= 0) semctl(id, 0, IPC_RMID);
        }
    }
    key_t KeyOf(const std::string& name) {
        int key = -1;
        EXPECT_TRUE(NamedLockKeyInFolder(root / "tmp", name, key));
        return key;
    }
    // The semaphore set of a name; -1 when none exists.
    int SetOf(const std::string& name) { return semget(KeyOf(name), 0, 0); }
    int ValueOf(const std::string& name) { return semctl(SetOf(name), 0, GETVAL); }
    struct semid_ds StatOf(const std::string& name) {
        struct semid_ds info {};
        union {
            int val;
            struct semid_ds* buf;
        } arg;
        arg.buf = &info;
        EXPECT_EQ(semctl(SetOf(name), 0, IPC_STAT, arg), 0);
        return info;
    }
    void RemoveSetOf(const std::string& name) {
        int id = SetOf(name);
        if (id >= 0) semctl(id, 0, IPC_RMID);
    }
    std::string Use(const std::string& name) {
        used.push_back(name);
        return name;
    }

    testsupport::TempDir root;
    std::vector<std::string> used;
};

}  // namespace

TEST_F(NamedLocks, FirstTakeMakesAnOwnerOnlySemaphoreAtTheNamesKey) {
    // The CRC-32 check value of "123456789" is 0xCBF43926; ftok keeps its low byte.
    const std::string name = Use("123456789");
    boost::shared_ptr<NamedLock> lock;
    ASSERT_TRUE(NamedLock::AcquireLock(name, lock));
    ASSERT_TRUE(lock);
    int id = semget(ftok((root / "tmp").c_str(), 0x26), 0, 0);
    ASSERT_GE(id, 0);
    struct semid_ds info;
    union {
        int val;
        struct semid_ds* buf;
    } arg;
    arg.buf = &info;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600);
    EXPECT_EQ(info.sem_nsems, 1u);
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
    lock.reset();
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
}

TEST_F(NamedLocks, AHeldLockIsNotTakenAgainAndAFreeProbeChangesNothing) {
    const std::string name = Use("TORVPatchLock");
    EXPECT_FALSE(NamedLock::IsLocked(name));  // the probe makes the semaphore, free
    EXPECT_EQ(ValueOf(name), 1);

    boost::shared_ptr<NamedLock> first, second;
    ASSERT_TRUE(NamedLock::AcquireLock(name, first));
    NamedLock* held = first.get();
    EXPECT_FALSE(NamedLock::AcquireLock(name, first));  // not re-entrant; the pointer stays
    EXPECT_EQ(first.get(), held);
    EXPECT_FALSE(NamedLock::AcquireLock(name, second));
    EXPECT_FALSE(second);
    EXPECT_TRUE(NamedLock::IsLocked(name));
    EXPECT_EQ(ValueOf(name), 0);

    boost::shared_ptr<NamedLock> copy = first;
    first.reset();
    EXPECT_TRUE(NamedLock::IsLocked(name));  // another owner still holds it
    copy.reset();
    EXPECT_FALSE(NamedLock::IsLocked(name));
    EXPECT_EQ(ValueOf(name), 1);
}

TEST_F(NamedLocks, ALockHeldByAnotherProcessIsFreedWhenThatProcessIsKilled) {
    const std::string name = Use("TORVSetupLock");
    Helper holder("hold", name);
    ASSERT_EQ(holder.Line(), "held");

    EXPECT_TRUE(NamedLock::IsLocked(name));
    boost::shared_ptr<NamedLock> lock;
    EXPECT_FALSE(NamedLock::AcquireLock(name, lock));
    EXPECT_FALSE(lock);

    holder.Kill();
    EXPECT_TRUE(NamedLock::AcquireLock(name, lock));
    Helper other("hold", name);
    EXPECT_EQ(other.Line(), "busy");
}

TEST_F(NamedLocks, AProbeSeesAFreeLockFreeWhileAnotherProcessProbesIt) {
    const std::string name = Use("TORVSetupLock");
    Helper prober("probe-loop", name);
    ASSERT_EQ(prober.Line(), "probing");
    int seenHeld = 0;
    for (int i = 0; i < 20000; ++i) seenHeld += NamedLock::IsLocked(name);
    EXPECT_EQ(seenHeld, 0);
    prober.Kill();
    EXPECT_EQ(ValueOf(name), 1);
}

TEST_F(NamedLocks, AReleaseBeforeTheHolderEndsLeavesOneUnit) {
    // The kernel's undo of the take must be cancelled by the release: otherwise the holder's end
    // would give the unit back a second time and two later takers would both get the lock.
    const std::string name = Use("TORVPatchLock");
    for (int round = 0; round < 2; ++round) {
        Helper cycle("cycle", name);
        EXPECT_EQ(cycle.Line(), "released");
        cycle.Kill();  // waits for its end
        EXPECT_EQ(ValueOf(name), 1) << "round " << round;
    }
    Helper holder("hold", name);
    EXPECT_EQ(holder.Line(), "held");
    Helper other("hold", name);
    EXPECT_EQ(other.Line(), "busy");
    EXPECT_EQ(ValueOf(name), 0);
}

TEST_F(NamedLocks, RacingFirstTakersGetItExactlyOnce) {
    const std::string name = Use("TORVBootstrapperLock");
    std::vector<std::unique_ptr<Helper>> takers;
    for (int i = 0; i < 8; ++i) takers.emplace_back(new Helper("hold", name));
    int held = 0;
    for (auto& taker : takers) {
        std::string line = taker->Line();
        EXPECT_TRUE(line == "held" || line == "busy") << line;
        held += line == "held";
    }
    EXPECT_EQ(held, 1);
}

TEST_F(NamedLocks, AnotherUserSeesALockMadeByRootAsHeld) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    const std::string name = Use("TORVSetupLock");
    const std::string unused = Use("NeverTakenByRoot");
    EXPECT_FALSE(NamedLock::IsLocked(name));  // made by root, free

    Helper probe("probe", name, true);
    EXPECT_EQ(probe.Line(), "locked");
    // The same user reaches a lock nobody made yet: the held answer above comes from the
    // owner-only permissions, not from a key it could not derive.
    Helper fresh("probe", unused, true);
    EXPECT_EQ(fresh.Line(), "free");
    EXPECT_GE(SetOf(unused), 0);
}

TEST_F(NamedLocks, AnyTextNamesALock) {
    const std::string names[] = {"", std::string("a\0b", 3), std::string(100000, 'x'), "\xc3\xbc\xff", "TORVSetupLock"};
    for (const std::string& name : names) {
        Use(name);
        boost::shared_ptr<NamedLock> lock;
        ASSERT_TRUE(NamedLock::AcquireLock(name, lock)) << name.size();
        EXPECT_TRUE(NamedLock::IsLocked(name));
        lock.reset();
        EXPECT_FALSE(NamedLock::IsLocked(name));
    }
}

TEST_F(NamedLocks, TheInstallerLockNamesHaveSemaphoresOfTheirOwn) {
    // ftok keeps one byte of the CRC: the three names must differ in it.
    EXPECT_NE(KeyOf("TORVSetupLock"), KeyOf("TORVBootstrapperLock"));
    EXPECT_NE(KeyOf("TORVSetupLock"), KeyOf("TORVPatchLock"));
    EXPECT_NE(KeyOf("TORVBootstrapperLock"), KeyOf("TORVPatchLock"));
    boost::shared_ptr<NamedLock> setup;
    ASSERT_TRUE(NamedLock::AcquireLock(Use("TORVSetupLock"), setup));
    EXPECT_FALSE(NamedLock::IsLocked(Use("TORVPatchLock")));
    EXPECT_FALSE(NamedLock::IsLocked(Use("TORVBootstrapperLock")));
}

TEST_F(NamedLocks, AnUnreachableKeyPathReadsAsHeld) {
    testsupport::RemoveTree(root / "tmp");
    boost::shared_ptr<NamedLock> lock;
    EXPECT_FALSE(NamedLock::AcquireLock("TORVPatchLock", lock));
    EXPECT_TRUE(NamedLock::IsLocked("TORVPatchLock"));
}

// A lock that no living process holds never stops a run: neither the semaphore that a run killed
// between making it and giving it its unit leaves behind, nor a unit taken without undo by a
// process that has ended, nor (for a root run) anything a normal user's process did at the key.
TEST_F(NamedLocks, ALockNoLivingProcessHoldsStopsNoRun) {
    const bool asRoot = geteuid() == 0;
    const bool nobodyRuns = asRoot && access("/usr/bin/setpriv", X_OK) == 0;
    struct Case {
        const char* name;
        const char* mode;
        const char* answer;
        bool asNobody;
    } cases[] = {
        {"made by a run that ended before giving it its unit", "make-unset", "made", false},
        {"its unit taken without undo by a process that ended", "take-no-undo", "taken", false},
        {"made by a normal user and left without its unit", "make-unset", "made", true},
        {"its unit taken without undo by a normal user", "take-no-undo", "taken", true},
        {"made and held by a normal user's living process", "hold", "held", true},
    };
    const std::string name = Use("TORVPatchLock");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && !nobodyRuns) continue;
        RemoveSetOf(name);
        Helper left(c.mode, name, c.asNobody);
        ASSERT_EQ(left.Line(), c.answer);
        if (std::string(c.mode) != "hold") left.AwaitEndUncollected();

        EXPECT_FALSE(NamedLock::IsLocked(name));
        boost::shared_ptr<NamedLock> lock;
        EXPECT_TRUE(NamedLock::AcquireLock(name, lock));
        if (asRoot) {
            struct semid_ds info = StatOf(name);
            EXPECT_EQ(info.sem_perm.cuid, 0u);
            EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);
        }
        Helper other("hold", name);
        EXPECT_EQ(other.Line(), "busy");
        lock.reset();
        EXPECT_EQ(ValueOf(name), 1);
    }
    // A normal user's own run is not stopped by what a run of that user left either.
    if (nobodyRuns) {
        RemoveSetOf(name);
        Helper left("make-unset", name, true);
        ASSERT_EQ(left.Line(), "made");
        Helper probe("probe", name, true);
        EXPECT_EQ(probe.Line(), "free");
    }
}

// A run that meets a semaphore its maker has just made, before the maker gave it its unit, waits
// for the unit instead of reading the lock as held: a probe that makes the semaphore at the moment
// another run takes the lock must not make that run fail.
TEST_F(NamedLocks, ASemaphoreJustMadeIsWaitedForUntilItHasItsUnit) {
    const std::string name = Use("TORVPatchLock");
    struct Case {
        const char* mode;
        const char* answer;
    } cases[] = {{"probe", "free"}, {"hold", "held"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RemoveSetOf(name);
        int id = semget(KeyOf(name), 1, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(id, 0);
        Helper run(c.mode, name);
        run.Quiet(200);  // time to meet the semaphore without its unit (a run that read it answers now)
        semctl(id, 0, SETVAL, 1);
        EXPECT_EQ(run.Line(), c.answer);
    }
}
