// The backup refresh in a folder others may meddle with: links and other files at every name it
// touches, the folder swapped for a link between its steps, a second refresh at each step, and
// another user trying to hold refreshes back through the refresh lock.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PayloadDbTestSupport.h"
#include "QLMLogger.h"
#include "mirliBackupFolder.h"
#include "mirliFileUtils.h"

using namespace payloaddbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class BackupFolderTest : public RootTest {
protected:
    std::string elsewhere() const { return mRoot.path() + "/elsewhere"; }
};

// A connection of the test's own that wrote a record in write-ahead mode and keeps the file open,
// as the installer host does between its commits: the record is only in the log beside the file.
class WalWriter {
public:
    explicit WalWriter(const std::string& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &mDb), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(mDb,
                               "PRAGMA journal_mode = WAL; INSERT OR REPLACE INTO torv_payload (payloadID, productFamily, "
                               "productName, version, signature) VALUES ('{HOST}', 'F', 'N', '1.0', 'S');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    ~WalWriter() { sqlite3_close(mDb); }

private:
    sqlite3* mDb = nullptr;
};

// A backup folder that is no real folder is left alone: nothing is written, renamed or removed
// through it, the refresh says so in the log, and the commit that asked for it still succeeds.
TEST_F(BackupFolderTest, BackupFolderThatIsNoRealFolderIsLeftAlone) {
    QLM_Logger_Start(true);
    MakeMirlWithBackup();
    testsupport::RemoveTree(backupFolder());
    testsupport::MakeDirs(elsewhere());
    WriteFile(elsewhere() + "/mirl.db", "someone's file");
    WriteFile(elsewhere() + "/mirl.db-journal", "someone's journal");
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a link to another folder", [&] { ASSERT_EQ(::symlink(elsewhere().c_str(), backupFolder().c_str()), 0); }},
        {"a link to the Mirl folder",
         [&] { ASSERT_EQ(::symlink((base() + "/mirl").c_str(), backupFolder().c_str()), 0); }},
        {"a link to nothing",
         [&] { ASSERT_EQ(::symlink((mRoot.path() + "/none").c_str(), backupFolder().c_str()), 0); }},
        {"a file", [&] { WriteFile(backupFolder(), "a file"); }},
    };
    for (const Case& c : cases) {
        c.plant();
        const std::vector<std::string> mirlNames = FolderNames(base() + "/mirl");
        {
            // The host's record is in the Mirl folder's log while the refresh runs.
            WalWriter host(mirlFile());
            EXPECT_EQ(mirlBackup(), mirlErrIO) << c.name;
            WriteAndClose("/Applications/X");
            EXPECT_TRUE(mirliFileExists(mirlFile() + "-wal")) << c.name;
            EXPECT_TRUE(mirliFileExists(mirlFile() + "-shm")) << c.name;
            EXPECT_EQ(Rows(mirlFile(), "SELECT payloadID FROM torv_payload ORDER BY 1"),
                      (std::vector<std::string>{"{HOST}", "{P}"}))
                << c.name;
        }
        EXPECT_EQ(FolderNames(base() + "/mirl"), mirlNames) << c.name;
        EXPECT_EQ(FolderNames(elsewhere()), (std::vector<std::string>{"mirl.db", "mirl.db-journal"})) << c.name;
        EXPECT_TRUE(ReadFile(elsewhere() + "/mirl.db") == "someone's file") << c.name;
        EXPECT_TRUE(ReadFile(elsewhere() + "/mirl.db-journal") == "someone's journal") << c.name;
        ASSERT_EQ(::unlink(backupFolder().c_str()), 0) << c.name;
        ExecSql(mirlFile(), "PRAGMA journal_mode = DELETE");
    }
    const std::string log = EndedLog();
    EXPECT_NE(log.find("The backup folder " + backupFolder() + " is not a folder (a link, or another kind of file)"),
              std::string::npos)
        << log;

    // A real folder again: the refreshes go on.
    WriteAndClose("/Applications/Y");
    EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile()));
}

// A folder at the backup's name cannot be replaced by a copy: it is left alone with what it holds,
// each refresh says in the log that it is not made and why, and the commits that ask for it still
// succeed. Once the folder is gone the next refresh writes the backup.
TEST_F(BackupFolderTest, FolderAtTheBackupsNameIsLeftAloneAndEachRefreshSaysSo) {
    QLM_Logger_Start(true);
    MakeMirlWithBackup();
    ASSERT_EQ(::unlink(backupFile().c_str()), 0);
    testsupport::MakeDirs(backupFile());
    WriteFile(backupFile() + "/note", "someone's note");

    WriteAndClose("/Applications/X");
    EXPECT_EQ(mirlBackup(), mirlErrIO);
    EXPECT_TRUE(ReadFile(backupFile() + "/note") == "someone's note");
    EXPECT_EQ(FolderNames(backupFile()), std::vector<std::string>{"note"});
    EXPECT_EQ(FolderNames(backupFolder()), (std::vector<std::string>{"mirl.db", "refresh.lock"}));
    const std::string log = EndedLog();
    const std::string line = "The backup " + backupFile() + " is not refreshed: a folder stands at its name, and is left as it is\n";
    size_t lines = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << log;

    testsupport::RemoveTree(backupFile());
    WriteAndClose("/Applications/Y");
    EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile()));
}

// At every name in the backup folder a link leads nowhere the refresh writes: the backup's own
// name is replaced by the new copy, and a lock file that is no file of root's alone stops the
// refresh before it reads or writes anything.
TEST_F(BackupFolderTest, LinksAndOtherFilesAtItsNamesAreNeverFollowed) {
    QLM_Logger_Start(true);
    MakeMirlWithBackup();
    const std::string victim = mRoot.path() + "/victim";
    WriteFile(victim, "secret");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    auto linkAt = [&](const std::string& name) {
        return [&, name] { ASSERT_EQ(::symlink(victim.c_str(), (backupFolder() + "/" + name).c_str()), 0); };
    };
    struct Case {
        const char* name;
        std::string at;
        std::function<void()> plant;
        int result;
    } cases[] = {
        {"a link at the backup", "mirl.db", linkAt("mirl.db"), mirlOK},
        {"a link at the backup's journal", "mirl.db-journal", linkAt("mirl.db-journal"), mirlOK},
        {"a link at the backup's log", "mirl.db-wal", linkAt("mirl.db-wal"), mirlOK},
        {"a link at the backup's log index", "mirl.db-shm", linkAt("mirl.db-shm"), mirlOK},
        {"a link at the lock", "refresh.lock", linkAt("refresh.lock"), mirlErrIO},
        {"a FIFO at the lock", "refresh.lock",
         [&] { ASSERT_EQ(::mkfifo(lockFile().c_str(), 0600), 0); }, mirlErrIO},
        {"a lock file others may read", "refresh.lock",
         [&] {
             WriteFile(lockFile(), "");
             ASSERT_EQ(::chmod(lockFile().c_str(), 0604), 0);
         },
         mirlErrIO},
        {"a lock file of another user's", "refresh.lock",
         [&] {
             WriteFile(lockFile(), "");
             ASSERT_EQ(::chmod(lockFile().c_str(), 0600), 0);
             ASSERT_EQ(::chown(lockFile().c_str(), 65534, 65534), 0);
         },
         mirlErrIO},
    };
    for (const Case& c : cases) {
        const std::string path = backupFolder() + "/" + c.at;
        ::unlink(path.c_str());
        c.plant();
        const std::string backup = ReadFile(backupFile());
        WriteAndClose(c.name);
        EXPECT_EQ(mirlBackup(), c.result) << c.name;
        EXPECT_TRUE(ReadFile(victim) == "secret") << c.name;
        EXPECT_EQ(StatOf(victim).st_mode & 07777, 0600u) << c.name;
        EXPECT_EQ(StatOf(victim).st_uid, 0u) << c.name;
        EXPECT_TRUE(S_ISREG(StatOf(backupFile()).st_mode)) << c.name;
        EXPECT_TRUE(ReadFile(backupFile()) == (c.result == mirlOK ? ReadFile(mirlFile()) : backup)) << c.name;
        if (c.at != "mirl.db") ::unlink(path.c_str());
    }
    const std::string log = EndedLog();
    EXPECT_NE(log.find("The refresh lock " + lockFile() + " is not a file only its owner can open"),
              std::string::npos)
        << log;
}

// The refresh's steps, where the tests below act. A hook is a plain function: it reaches its test
// through these.
std::function<void(mirliBackupStep)> gAtStep;
void AtStep(mirliBackupStep step) {
    if (gAtStep) gAtStep(step);
}

class BackupStepTest : public BackupFolderTest {
protected:
    void SetUp() override {
        BackupFolderTest::SetUp();
        mirliSetBackupStepHook(AtStep);
    }
    void TearDown() override {
        mirliSetBackupStepHook(nullptr);
        gAtStep = nullptr;
    }
};

const mirliBackupStep kSteps[] = {mirliBackupLocked, mirliBackupCopyMade, mirliBackupCopyWritten,
                                  mirliBackupCopyChecked};

// The folder swapped for a link at any step: the refresh goes on in the folder it opened, and
// nothing is written where the link points, whether the copy is a byte copy or made through SQLite
// (a database in write-ahead mode).
TEST_F(BackupStepTest, FolderSwappedForALinkBetweenStepsIsNeverFollowed) {
    MakeMirlWithBackup();
    testsupport::MakeDirs(elsewhere());
    const std::string moved = base() + "/backup.moved";
    for (bool writeAhead : {false, true}) {
        if (writeAhead) ExecSql(mirlFile(), "PRAGMA journal_mode = WAL");
        for (mirliBackupStep step : kSteps) {
            const std::string what = std::string(writeAhead ? "write-ahead, " : "") + "step " + std::to_string(step);
            gAtStep = [&](mirliBackupStep reached) {
                if (reached != step) return;
                ASSERT_EQ(::rename(backupFolder().c_str(), moved.c_str()), 0);
                ASSERT_EQ(::symlink(elsewhere().c_str(), backupFolder().c_str()), 0);
            };
            WriteAndClose(what.c_str());
            gAtStep = nullptr;
            EXPECT_TRUE(FolderNames(elsewhere()).empty()) << what;
            EXPECT_EQ(FolderNames(moved), (std::vector<std::string>{"mirl.db", "refresh.lock"})) << what;
            EXPECT_EQ(Rows(moved + "/mirl.db", "SELECT value FROM payload_data WHERE key = 'INSTALLDIR'"),
                      std::vector<std::string>{what})
                << what;
            ASSERT_EQ(::unlink(backupFolder().c_str()), 0);
            ASSERT_EQ(::rename(moved.c_str(), backupFolder().c_str()), 0);
        }
    }
}

// A second refresh at any step of the first one waits for it and gives up after the busy timeout,
// touching nothing; the first one then ends as if alone.
TEST_F(BackupStepTest, SecondRefreshAtEachStepWaitsAndTouchesNothing) {
    MakeMirlWithBackup();
    for (mirliBackupStep step : kSteps) {
        int second = -1;
        std::vector<std::string> namesDuring;
        gAtStep = [&](mirliBackupStep reached) {
            if (reached != step) return;
            namesDuring = FolderNames(backupFolder());
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) _exit(mirlBackup());
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            second = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            EXPECT_EQ(FolderNames(backupFolder()), namesDuring) << step;
        };
        WriteAndClose(("step " + std::to_string(step)).c_str());
        gAtStep = nullptr;
        EXPECT_EQ(second, mirlErrBusy) << step;
        EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile())) << step;
        EXPECT_EQ(FolderNames(backupFolder()), (std::vector<std::string>{"mirl.db", "refresh.lock"})) << step;
    }
}

// Another user can neither open the lock file nor put anything in the backup folder, and a lock
// that user holds on the folder itself, as flock -o does, leaves every refresh to run at once.
TEST_F(BackupFolderTest, AnotherUserCannotHoldRefreshesBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    MakeMirlWithBackup();
    ASSERT_EQ(::chmod(mRoot.path().c_str(), 0755), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            _exit(99);
        // Report the errno of opening the lock file and of putting a file of its own in the folder,
        // then hold the folder for as long as it lives.
        const int lock = ::open(lockFile().c_str(), O_RDONLY);
        const int lockErrno = lock < 0 ? errno : 0;
        const int planted = ::open((backupFolder() + "/mirl.db.Ab12Cd").c_str(), O_WRONLY | O_CREAT, 0666);
        const int plantErrno = planted < 0 ? errno : 0;
        const int folder = ::open(backupFolder().c_str(), O_RDONLY | O_DIRECTORY);
        const char answer[3] = {static_cast<char>(lockErrno), static_cast<char>(plantErrno),
                                static_cast<char>(folder >= 0 && ::flock(folder, LOCK_EX) == 0)};
        if (::write(ready[1], answer, sizeof answer) != sizeof answer) _exit(98);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char answer[3] = {0, 0, 0};
    ASSERT_EQ(::read(ready[0], answer, sizeof answer), 3);
    ::close(ready[0]);
    EXPECT_EQ(answer[0], EACCES) << "the lock file opened as another user";
    EXPECT_EQ(answer[1], EACCES) << "a file of another user's in the backup folder";
    EXPECT_EQ(answer[2], 1) << "the folder is locked by the other user";

    WriteAndClose("/Applications/X");
    const std::string backupAfterCommit = ReadFile(backupFile());
    const int refreshed = mirlBackup();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(refreshed, mirlOK);
    EXPECT_TRUE(backupAfterCommit == ReadFile(mirlFile())) << "the commit's refresh ran";
}

}  // namespace
