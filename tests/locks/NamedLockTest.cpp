#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NamedLock.h"
#include "NamedLockGuard.h"
#include "TestSupport.h"

namespace {

// A running lock_helper, its first output line read; killed when the object goes away.
class Helper {
public:
    Helper(const std::string& mode, const std::string& name, bool asNobody = false)
        : Helper(std::vector<std::string>{mode, name}, asNobody) {}
    explicit Helper(const std::vector<std::string>& helperArgs, bool asNobody = false) {
        int out[2], in[2];
        if (pipe(out) != 0) return;
        if (pipe(in) != 0) return;
        mPid = fork();
        if (mPid == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            close(in[1]);
            std::vector<std::string> args;
            if (asNobody) args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            args.push_back(LOCK_HELPER);
            args.insert(args.end(), helperArgs.begin(), helperArgs.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        mOut = out[0];
        mIn = in[1];
    }
    ~Helper() {
        Kill();
        if (mOut >= 0) close(mOut);
        if (mIn >= 0) close(mIn);
    }
    // Lets a stepwise helper go on from the step it last printed.
    void Go() { (void)!write(mIn, "\n", 1); }
    // Answers every step a stepwise helper prints until its answer, which it returns.
    std::string RunToAnswer() {
        for (;;) {
            std::string line = Line();
            if (line.compare(0, 5, "step ") != 0) return line;
            Go();
        }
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
    // Waits for the end of the process; its exit status, -1 when it did not exit.
    int Wait() {
        int status = 0;
        if (mPid <= 0 || waitpid(mPid, &status, 0) != mPid) return -1;
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    int mIn = -1;
};

bool IsStep(const std::string& line) { return line.compare(0, 5, "step ") == 0; }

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
    // The runtime folder of user 65534, made with owner and mode.
    void MakeRuntimeFolder(uid_t owner = 65534, mode_t mode = 0700) {
        testsupport::MakeDirs(runtime);
        ASSERT_EQ(chown(runtime.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(runtime.c_str(), mode), 0);
    }
    // A fresh folder of user 65534's own, outside every guard's place.
    void MakeElsewhere() {
        testsupport::RemoveTree(elsewhere);
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(chown(elsewhere.c_str(), 65534, 65534), 0);
    }

    testsupport::TempDir root;
    std::vector<std::string> used;
    // Where user 65534's guard is: in its runtime folder, or without one in "/tmp".
    const std::string runtime = root / "run/user/65534";
    const std::string inTmp = root / "tmp/.quarnix-locks-65534";
    const std::string elsewhere = root / "elsewhere";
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

// A process whose main thread has ended while another of its threads goes on shows as a zombie,
// but it lives and its take is not undone: its lock stays held.
TEST_F(NamedLocks, AHolderWhoseMainThreadEndedStillHoldsIt) {
    const std::string name = Use("TORVPatchLock");
    Helper holder("hold-leader-ends", name);
    ASSERT_EQ(holder.Line(), "held");
    EXPECT_TRUE(NamedLock::IsLocked(name));
    Helper other("hold", name);
    EXPECT_EQ(other.Line(), "busy");
    EXPECT_EQ(ValueOf(name), 0);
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

// A run held between making a semaphore and giving it its unit keeps the lock it goes on to take:
// another run that meets the semaphore meanwhile, however long it waits, never removes it and
// takes the lock as well. Wherever that other run stops to remove a semaphore, the maker first
// gives its unit and takes the lock, as in the interleaving that let two runs hold it. So it is
// for root's runs and for a normal user's, whose guard is in its runtime folder.
TEST_F(NamedLocks, ARunHeldWhileMakingTheSemaphoreKeepsItsLock) {
    const std::string name = Use("TORVPatchLock");
    for (bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "user 65534" : "this user");
        if (asNobody) {
            if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) continue;
            MakeRuntimeFolder();
        }
        RemoveSetOf(name);
        Helper maker("stepwise-hold", name, asNobody);
        for (std::string line = maker.Line(); line != "step make:created"; line = maker.Line()) {
            ASSERT_TRUE(IsStep(line)) << line;
            maker.Go();
        }
        std::string makerAnswer;
        Helper other("stepwise-hold", name, asNobody);
        std::string otherAnswer;
        // The other run gets more than the moment it gives a semaphore's maker before it judges.
        for (int waited = 0; waited < 1500 && otherAnswer.empty();) {
            if (other.Quiet(50)) {
                waited += 50;
                continue;
            }
            std::string line = other.Line();
            if (!IsStep(line)) {
                otherAnswer = line;
            } else {
                if (line == "step remove" && makerAnswer.empty()) {
                    maker.Go();
                    makerAnswer = maker.RunToAnswer();
                }
                other.Go();
            }
        }
        if (makerAnswer.empty()) {
            maker.Go();
            makerAnswer = maker.RunToAnswer();
        }
        if (otherAnswer.empty()) otherAnswer = other.RunToAnswer();
        EXPECT_EQ(makerAnswer, "held");
        EXPECT_EQ(otherAnswer, "busy");
        Helper third("hold", name, asNobody);
        EXPECT_EQ(third.Line(), "busy");
        EXPECT_EQ(ValueOf(name), 0);
        if (asNobody) {
            EXPECT_EQ(access((runtime + "/quarnix/named-locks").c_str(), F_OK), 0);
        }
    }
}

// A run that looks at a lock while its holder lets go and a third run takes it never removes the
// third run's semaphore: for every pair of its steps, the holder ends at the first and the third
// run takes the lock at the second, and at most one of the two later runs holds it.
TEST_F(NamedLocks, ARunLookingWhileTheHolderEndsAndAnotherTakesNeverTakesItToo) {
    const std::string name = Use("TORVPatchLock");
    for (int endAt = 0; endAt < 4; ++endAt) {
        for (int takeAt = endAt; takeAt < 5; ++takeAt) {
            SCOPED_TRACE("holder ends at step " + std::to_string(endAt) + ", a third run takes at step " +
                         std::to_string(takeAt));
            RemoveSetOf(name);
            Helper holder("hold", name);
            ASSERT_EQ(holder.Line(), "held");
            Helper looker("stepwise-hold", name);
            std::unique_ptr<Helper> taker;
            std::string takerAnswer, lookerAnswer;
            for (int step = 0; lookerAnswer.empty(); ++step) {
                std::string line = looker.Line();
                if (!IsStep(line)) {
                    lookerAnswer = line;
                    break;
                }
                if (step == endAt) holder.Kill();
                if (step == takeAt) {
                    taker.reset(new Helper("hold", name));
                    takerAnswer = taker->Line();
                }
                looker.Go();
            }
            if (!taker) {
                holder.Kill();
                taker.reset(new Helper("hold", name));
                takerAnswer = taker->Line();
            }
            int holders = (lookerAnswer == "held") + (takerAnswer == "held");
            EXPECT_EQ(holders, 1) << "looker " << lookerAnswer << ", taker " << takerAnswer;
            Helper last("hold", name);
            EXPECT_EQ(last.Line(), "busy");
        }
    }
}

// Many short-lived runs that probe and take the lock, each until it has it, among them some that
// leave it behind as a killed run would, never hold it two at a time: every run that took it
// recorded when it held it, and no two of those spans overlap.
TEST_F(NamedLocks, ManyShortLivedRunsNeverHoldItTwoAtATime) {
    const std::string name = Use("TORVPatchLock");
    const int runs = 1500;
    const std::string record = root / "holdings";
    Helper stress({"stress", name, std::to_string(runs), "16", record});
    std::string text = stress.Line();
    ASSERT_EQ(stress.Wait(), 0) << text;
    EXPECT_EQ(text, "ran " + std::to_string(runs));

    std::vector<std::pair<long long, long long>> holdings;
    for (const std::string& line : testsupport::SplitLines(testsupport::ReadFile(record))) {
        long long from = -1, to = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld", &from, &to), 2) << line;
        holdings.emplace_back(from, to);
    }
    // One run of them only makes the semaphore and ends before giving it its unit.
    EXPECT_EQ(holdings.size(), static_cast<size_t>(runs - 1));
    std::sort(holdings.begin(), holdings.end());
    for (size_t i = 1; i < holdings.size(); ++i)
        EXPECT_LT(holdings[i - 1].second, holdings[i].first) << "holding " << i << " began before the one before it ended";
}

// Semaphores are made only under the user's guard, and only a guard that is that user's own: a
// link, another user's folder or something other than a regular file at the guard's names is
// neither followed nor waited on, and no lock is made until it is gone.
TEST_F(NamedLocks, OnlyAGuardOfTheUsersOwnIsUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
    const std::string name = Use("TORVPatchLock");
    const std::string folder = NamedLockGuard::Folder();
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    testsupport::MakeDirs(root / "run");
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"the folder is a link to another folder", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0); }},
        {"the folder belongs to another user",
         [&] {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         }},
        {"the file is a FIFO",
         [&] {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(mkfifo((folder + "/named-locks").c_str(), 0600), 0);
         }},
        {"the file is a link",
         [&] {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(symlink((elsewhere + "/file").c_str(), (folder + "/named-locks").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(folder);
        RemoveSetOf(name);
        c.plant();
        boost::shared_ptr<NamedLock> lock;
        EXPECT_FALSE(NamedLock::AcquireLock(name, lock));
        EXPECT_TRUE(NamedLock::IsLocked(name));
        EXPECT_LT(SetOf(name), 0);
        EXPECT_NE(access((elsewhere + "/named-locks").c_str(), F_OK), 0);
        EXPECT_NE(access((elsewhere + "/file").c_str(), F_OK), 0);
        testsupport::RemoveTree(folder);
        EXPECT_TRUE(NamedLock::AcquireLock(name, lock));
        lock.reset();
    }
}

// A normal user's guard is in its runtime folder when that is the user's own, so a name another user
// made first in "/tmp" (a folder, a link, a file, a FIFO) holds none of the user's runs back: each
// takes, probes and gives back its locks as without it, and the name is left as it is. Without a
// runtime folder the guard is still in "/tmp", and such a name still reads every lock as held.
TEST_F(NamedLocks, ANameAnotherUserMadeInTmpHoldsNoRunOfAUserWithARuntimeFolder) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    const std::string name = Use("TORVPatchLock");
    MakeElsewhere();
    struct Case {
        const char* what;
        std::function<void()> plant;  // as another user (12345) would
    } cases[] = {
        {"a folder",
         [&] {
             ASSERT_EQ(mkdir(inTmp.c_str(), 0755), 0);
             ASSERT_EQ(chown(inTmp.c_str(), 12345, 12345), 0);
         }},
        {"a link to a folder of the user's", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), inTmp.c_str()), 0); }},
        {"a file",
         [&] {
             testsupport::WriteFile(inTmp, "");
             ASSERT_EQ(chown(inTmp.c_str(), 12345, 12345), 0);
         }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(inTmp.c_str(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(inTmp);
        testsupport::RemoveTree(root / "run");
        RemoveSetOf(name);
        c.plant();
        struct stat planted;
        ASSERT_EQ(lstat(inTmp.c_str(), &planted), 0);

        // No runtime folder: the guard's place is taken, and the lock reads as held.
        EXPECT_EQ(Helper("hold", name, true).Line(), "busy");
        EXPECT_LT(SetOf(name), 0);

        MakeRuntimeFolder();
        {
            Helper holder("hold", name, true);
            EXPECT_EQ(holder.Line(), "held");
            EXPECT_EQ(Helper("probe", name, true).Line(), "locked");
            EXPECT_EQ(Helper("hold", name, true).Line(), "busy");
        }
        EXPECT_EQ(Helper("probe", name, true).Line(), "free");
        struct stat guard;
        ASSERT_EQ(lstat((runtime + "/quarnix/named-locks").c_str(), &guard), 0);
        EXPECT_EQ(guard.st_uid, 65534u);
        EXPECT_EQ(guard.st_mode & 07777, 0600u);
        struct stat after;
        ASSERT_EQ(lstat(inTmp.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_NE(access((elsewhere + "/named-locks").c_str(), F_OK), 0);
    }
}

// Only a runtime folder of the user's own keeps its guard: a link there, another user's folder, a
// folder others may write in or a file at its name is left alone, and the guard stays in "/tmp".
// Root's guard stays in "/run/quarnix" whatever runtime folder root has.
TEST_F(NamedLocks, OnlyARuntimeFolderOfTheUsersOwnKeepsItsGuard) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    const std::string name = Use("TORVPatchLock");
    auto folder = [&](uid_t owner, mode_t mode) { return [this, owner, mode] { MakeRuntimeFolder(owner, mode); }; };
    struct Case {
        const char* what;
        std::function<void()> make;
        bool used;
    } cases[] = {
        {"the user's own folder", folder(65534, 0700), true},
        {"a folder the user's group may write in", folder(65534, 0770), false},
        {"a folder anybody may write in", folder(65534, 01777), false},
        {"another user's folder", folder(12345, 0777), false},
        {"a link to a folder of the user's",
         [&] {
             testsupport::MakeDirs(root / "run/user");
             ASSERT_EQ(symlink(elsewhere.c_str(), runtime.c_str()), 0);
         },
         false},
        {"a file",
         [&] {
             testsupport::MakeDirs(root / "run/user");
             testsupport::WriteFile(runtime, "");
             ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(root / "run");
        testsupport::RemoveTree(inTmp);
        MakeElsewhere();
        RemoveSetOf(name);
        c.make();

        EXPECT_EQ(Helper("hold", name, true).Line(), "held");
        const std::string guard = (c.used ? runtime + "/quarnix" : inTmp) + "/named-locks";
        struct stat info;
        ASSERT_EQ(lstat(guard.c_str(), &info), 0) << guard;
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(access((c.used ? inTmp : runtime + "/quarnix").c_str(), F_OK) == 0, false);
        EXPECT_NE(access((elsewhere + "/quarnix").c_str(), F_OK), 0);
    }

    testsupport::MakeDirs(root / "run/user/0");
    EXPECT_EQ(NamedLockGuard::Folder(), root / "run/quarnix");
}
