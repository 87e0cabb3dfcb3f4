// Whose log a run writes to, in a log folder every user may write: a root run appends only to a
// log of root's that no other user may write, replaces whatever else another user put at the
// log path, carries over the lines of the user who relaunched it, is held back by no lock another
// user can take, and says once on standard error when it keeps no log.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "QLMLogger.h"
#include "SyscallFilter.h"
#include "TestSupport.h"

namespace {

const std::string kMarker = "__QLM_LOG_FILE__";
const uid_t kNobody = 65534;

std::string MarkerLine() { return "2020-01-01 00:00:00 [1] " + kMarker + "\n"; }

// Runs action in a child process as user 65534; true when it ended with status 0.
bool AsNobody(const std::function<void()>& action) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(70);
        action();
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs action in a child process whose standard error goes to errPath; true when it ended with 0.
bool WithStandardErrorIn(const std::string& errPath, const std::function<void()>& action) {
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(71);
        action();
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void LogOneRun(const char* line) {
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", line);
    QLM_Logger_End();
}

// A root like the machine's: the root folder open to every user, "tmp" with mode 01777.
class LoggerOwner : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, and root to become user 65534";
        testsupport::UseRoot(mRoot.path());
        chmod(mRoot.path().c_str(), 0755);
        chmod((mRoot / "tmp").c_str(), 01777);
        mLog = mRoot / "tmp/qlm.log";
    }
    void TearDown() override { QLM_Logger_End(); }

    // The log is root's, one name, no write for others, beginning with its one marker line.
    void ExpectRootsOwnLog(const std::string& what) {
        struct stat info;
        ASSERT_EQ(lstat(mLog.c_str(), &info), 0) << what;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << what;
        EXPECT_EQ(info.st_uid, 0u) << what;
        EXPECT_EQ(info.st_mode & 022, 0u) << what;
        EXPECT_EQ(info.st_nlink, 1u) << what;
        const std::string text = testsupport::ReadFile(mLog);
        const std::vector<std::string> lines = testsupport::SplitLines(text);
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_NE(lines[0].find("] " + kMarker), std::string::npos) << what << ": " << lines[0];
        EXPECT_EQ(text.find(kMarker, lines[0].size()), std::string::npos) << what << ": a second marker";
    }

    testsupport::TempDir mRoot;
    std::string mLog;
};

}  // namespace

TEST_F(LoggerOwner, RootAppendsOnlyToALogOfItsOwn) {
    struct Case {
        const char* what;
        std::function<void()> plant;  // as user 65534 unless the case says root
        bool asRoot;
        const char* leftAside;  // a folder name prefix left in tmp beside the log, or nullptr
    };
    const std::string planted = MarkerLine() + "planted line\n";
    const std::string log = mLog;
    const std::vector<Case> cases = {
        {"another user's log, open to all",
         [&] {
             testsupport::WriteFile(log, planted);
             chmod(log.c_str(), 0666);
         },
         false, nullptr},
        {"another user's log", [&] { testsupport::WriteFile(log, planted); }, false, nullptr},
        {"root's log, open to all",
         [&] {
             testsupport::WriteFile(log, planted);
             chmod(log.c_str(), 0666);
         },
         true, nullptr},
        {"root's log, open to its group",
         [&] {
             testsupport::WriteFile(log, planted);
             chmod(log.c_str(), 0664);
         },
         true, nullptr},
        {"another user's empty folder", [&] { mkdir(log.c_str(), 0777); }, false, nullptr},
        {"another user's folder holding a file",
         [&] {
             mkdir(log.c_str(), 0777);
             testsupport::WriteFile(log + "/kept", "kept");
         },
         false, "qlm.log."},
        {"another user's link", [&] { symlink("/etc/passwd", log.c_str()); }, false, nullptr},
        {"another user's FIFO", [&] { mkfifo(log.c_str(), 0666); }, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(mRoot / "tmp");
        testsupport::MakeDirs(mRoot / "tmp");
        chmod((mRoot / "tmp").c_str(), 01777);
        if (c.asRoot)
            c.plant();
        else
            ASSERT_TRUE(AsNobody(c.plant));
        // What the planted file holds afterwards is read through a descriptor of its own.
        const int plantedFile = open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);

        LogOneRun("root's line");
        ExpectRootsOwnLog(c.what);
        const std::string text = testsupport::ReadFile(log);
        EXPECT_EQ(text.find("planted line"), std::string::npos);
        EXPECT_NE(text.find("QLM: _info_: root's line"), std::string::npos);
        struct stat info;
        if (plantedFile >= 0 && fstat(plantedFile, &info) == 0 && S_ISREG(info.st_mode)) {
            std::string after(static_cast<std::size_t>(info.st_size), '\0');
            EXPECT_EQ(pread(plantedFile, &after[0], after.size(), 0), static_cast<ssize_t>(planted.size()));
            EXPECT_EQ(after, planted) << "the planted file was written to";
        }
        if (plantedFile >= 0) close(plantedFile);
        std::vector<std::string> names = testsupport::FolderNames(mRoot / "tmp");
        if (c.leftAside == nullptr) {
            EXPECT_EQ(names, std::vector<std::string>{"qlm.log"});
        } else {
            ASSERT_EQ(names.size(), 2u);
            const std::string aside = names[0] == "qlm.log" ? names[1] : names[0];
            EXPECT_EQ(aside.compare(0, 8, c.leftAside), 0) << aside;
            EXPECT_EQ(testsupport::ReadFile(mRoot / ("tmp/" + aside + "/kept")), "kept");
        }
    }
}

// The lock that keeps two runs from replacing the log at once is root's own: the log folder's
// lock, or any other lock another user can take, never holds a root run back.
TEST_F(LoggerOwner, NoLockAnotherUserTakesHoldsTheRun) {
    ASSERT_EQ(symlink("/etc/passwd", mLog.c_str()), 0);  // something to replace
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const std::string folder = mRoot / "tmp";
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        close(done[1]);
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(70);
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        char c = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char held = 'n';
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');

    LogOneRun("root's line");
    close(done[1]);
    waitpid(holder, nullptr, 0);
    ExpectRootsOwnLog("a folder lock held by another user");
    EXPECT_NE(testsupport::ReadFile(mLog).find("root's line"), std::string::npos);
}

TEST_F(LoggerOwner, RunWithoutALogSaysSoOnceOnStandardError) {
    const std::string err = mRoot / "err";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool asNobody;
        bool noLock;
        std::string said;  // "" when the run says nothing
    };
    const std::string log = mLog;
    const std::vector<Case> cases = {
        {"a normal user's run meets a folder", [&] { mkdir(log.c_str(), 0755); }, true, false,
         "Quarnix: this run keeps no log: " + log + ": a folder stands there\n"},
        {"a normal user's run meets a log of root's", [&] { testsupport::WriteFile(log, MarkerLine()); }, true, false,
         ""},
        {"a normal user's run finds no log folder", [&] { testsupport::RemoveTree(mRoot / "tmp"); }, true, false, ""},
        {"root's run cannot take its lock", [&] { symlink("/etc/passwd", log.c_str()); }, false, true,
         "Quarnix: this run keeps no log: " + log + ": its lock cannot be taken (No locks available)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(mRoot / "tmp");
        testsupport::MakeDirs(mRoot / "tmp");
        chmod((mRoot / "tmp").c_str(), 01777);
        testsupport::WriteFile(err, "");
        chmod(err.c_str(), 0666);
        c.plant();
        auto run = [&] { LogOneRun("line"); };
        if (c.noLock) {
            testsupport::SyscallFilter noLock;
            noLock.flockUnavailable = true;
            testsupport::FilteredChild child(noLock, [&] {
                if (!WithStandardErrorIn(err, run)) _exit(1);
            });
            ASSERT_TRUE(child.Installed());
            ASSERT_TRUE(child.Wait());
        } else if (c.asNobody) {
            ASSERT_TRUE(AsNobody([&] {
                if (!WithStandardErrorIn(err, run)) _exit(1);
            }));
        }
        EXPECT_EQ(testsupport::ReadFile(err), c.said);
    }
}

namespace {

// A root run that a normal user's graphical run relaunched with administrator rights: the
// relaunching process told it its user, 65534.
class RelaunchedLoggerOwner : public LoggerOwner {
protected:
    void SetUp() override {
        setenv("QUARNIX_RELAUNCHED", "65534", 1);
        LoggerOwner::SetUp();
    }
};

}  // namespace

TEST_F(RelaunchedLoggerOwner, CarriesOverTheLogOfTheUserWhoRelaunchedIt) {
    // The first process's run: its lines, and a control byte someone put in its log since.
    ASSERT_TRUE(AsNobody([] {
        LogOneRun("the first process's line");
        const int fd = open(QLM_LogFilePath(), O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, "edited \x1b[2J\n", 12) != 12) _exit(1);
    }));
    LogOneRun("the relaunched run's line");
    ExpectRootsOwnLog("carried over");
    std::vector<std::string> lines = testsupport::SplitLines(testsupport::ReadFile(mLog));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("QLM: _info_: the first process's line"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "edited \\x1b[2J");
    EXPECT_NE(lines[3].find("QLM: _info_: the relaunched run's line"), std::string::npos) << lines[3];

    // Once root's, it is root's log for the runs after.
    LogOneRun("a later run's line");
    ExpectRootsOwnLog("a later run");
    EXPECT_EQ(testsupport::SplitLines(testsupport::ReadFile(mLog)).size(), 5u);
}

TEST_F(RelaunchedLoggerOwner, CarriesOverNoLogOthersMayWriteOrOfAnotherUser) {
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
    };
    const Case cases[] = {{"the user's log, open to all", 0666, kNobody}, {"another user's log", 0644, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(mLog.c_str());
        ASSERT_TRUE(AsNobody([] { LogOneRun("the first process's line"); }));
        ASSERT_EQ(chown(mLog.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(mLog.c_str(), c.mode), 0);
        LogOneRun("the relaunched run's line");
        ExpectRootsOwnLog(c.what);
        const std::string text = testsupport::ReadFile(mLog);
        EXPECT_EQ(text.find("the first process's line"), std::string::npos);
        EXPECT_NE(text.find("the relaunched run's line"), std::string::npos);
    }
}
