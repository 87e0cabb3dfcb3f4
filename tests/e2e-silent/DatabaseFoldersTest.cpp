// Silent runs beside what others left in the database folders: a FIFO or a hot journal another
// user put in the shared cache folder, another user's SQL or text in the cache, a cache of a newer
// version, a second name of Mirl that root made, a backup folder that is a link, and another user
// holding a lock on the backup folder. Each run ends as it would without them, and the backup
// keeps the good records.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AsNobody.h"
#include "DatabaseFiles.h"
#include "SilentRunFixture.h"
#include "TestSupport.h"
#include "mirl.h"

namespace e2esilent {
namespace {

const char* const kSuccessReport = "{\"result\":0,\"message\":null}";

using testsupport::AsNobody;

class DatabaseFolders : public SilentRunBesideAnotherUser {
protected:
    std::string Orvex() const { return mRun->root() + "/Library/Application Support/Orvex"; }

    // User 65534 runs sql on the cache (a new one when newFile: root has none yet), then a run ends
    // as it would without the cache, says why it went without it (why, or its start), and leaves the
    // cache as it was. The run is bounded: were it held, it would be killed and fail the test.
    // Answers the run.
    testsupport::RunResult ExpectARunWithoutTheCacheAfter(bool newFile, const std::string& sql,
                                                          const std::string& why) {
        testsupport::RunResult result;
        ExpectARunWithoutTheCache(newFile, sql, why, &result);
        return result;
    }
    void ExpectARunWithoutTheCache(bool newFile, const std::string& sql, const std::string& why,
                                   testsupport::RunResult* run) {
        mirliSession* qdx = nullptr;
        ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
        ASSERT_EQ(qdxCloseSession(qdx), mirlOK);
        const std::string folder = Orvex() + "/Orvex QDX/cache";
        const std::string cache = folder + "/cache.db";
        if (newFile) {
            ASSERT_EQ(::unlink(cache.c_str()), 0);
        }
        ASSERT_EQ(AsNobody({"sqlite3", cache, sql}).Wait(), 0);
        const std::string planted = testsupport::ReadFile(cache);
        struct stat before;
        ASSERT_EQ(::lstat(cache.c_str(), &before), 0);

        testsupport::RunOptions options;
        options.timeoutSeconds = 60;
        testsupport::RunResult& result = *run = RunSilentWith(options);
        ExpectEnd(result, 0, kSuccessReport);
        EXPECT_EQ(Calls("S1").size(), 1u);
        EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
        EXPECT_NE(result.log.find("The domain-data database is used without its cache (" + why),
                  std::string::npos)
            << result.log;
        EXPECT_TRUE(testsupport::ReadFile(cache) == planted);
        struct stat after;
        ASSERT_EQ(::lstat(cache.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 01777u);
    }
};

// A view that never ends, at the name the version is read from.
const char kEndlessVersionView[] =
    "CREATE VIEW qdx_meta AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
    "SELECT 'schema_version' AS key, x AS value FROM c WHERE x<0;";

// The cache's folder stays world-writable; a FIFO another user put at the cache's journal, where
// SQLite would look for a journal to play back, is never opened: the run goes on without the cache
// and says why. The run is bounded: were it held, it would be killed and fail the test.
TEST_F(DatabaseFolders, FifoAnotherUserPutInTheCacheFolderDoesNotHoldTheRun) {
    mirliSession* qdx = nullptr;
    ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
    ASSERT_EQ(qdxCloseSession(qdx), mirlOK);
    const std::string folder = Orvex() + "/Orvex QDX/cache";
    ASSERT_EQ(AsNobody({"mkfifo", folder + "/cache.db-journal"}).Wait(), 0);

    testsupport::RunOptions options;
    options.timeoutSeconds = 30;
    testsupport::RunResult result = RunSilentWith(options);
    ExpectEnd(result, 0, kSuccessReport);
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_NE(result.log.find("The domain-data database is used without its cache (cache.db-journal stands beside "
                              "it, left by a write that did not end, and is not played back)"),
              std::string::npos)
        << result.log;
    struct stat info;
    ASSERT_EQ(::lstat((folder + "/cache.db-journal").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 01777u);
}

// A journal another user put beside the cache, of the kind SQLite plays back and whose named
// super-journal it then deletes, naming Mirl: the run neither plays it back nor deletes Mirl, and
// goes without the cache. It installs, and the next run finds the patch installed.
TEST_F(DatabaseFolders, AHotJournalBesideTheCacheNamingMirlDeletesNothing) {
    mirliSession* qdx = nullptr;
    ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
    ASSERT_EQ(qdxCloseSession(qdx), mirlOK);
    const std::string journal = Orvex() + "/Orvex QDX/cache/cache.db-journal";
    ASSERT_EQ(AsNobody({"/usr/bin/python3", "-c", testsupport::kHotJournalPlant, journal, MirlFile()}).Wait(), 0);
    const std::string planted = testsupport::ReadFile(journal);

    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 0, kSuccessReport);
    EXPECT_EQ(Calls("S1").size(), 1u);
    ASSERT_EQ(::access(MirlFile().c_str(), F_OK), 0);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
    EXPECT_EQ(RunSilent().exitStatus, 29);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
    EXPECT_TRUE(testsupport::ReadFile(journal) == planted);
    EXPECT_NE(result.log.find("Cannot open the domain-data cache " + journal.substr(0, journal.size() - 8) +
                              " (error 14): cache.db-journal stands beside it"),
              std::string::npos)
        << result.log;
}

// A cache of a version newer than this program knows leaves QDX in use: with QDX recording the base
// product's configuration as gone, the run ends as it does with a plain cache, or with none.
TEST_F(DatabaseFolders, ACacheOfANewerVersionLeavesTheDecisionToQdx) {
    mirliSession* qdx = nullptr;
    ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
    ASSERT_EQ(qdxSetDomainData(qdx, 1, kBaseCode, "ZNQConfigPath", "/nonexistent/Suite.cfg"), mirlOK);
    ASSERT_EQ(qdxCloseSession(qdx), mirlOK);
    ExpectEnd(RunSilent(), 27, kFailedReport);

    const std::string cache = Orvex() + "/Orvex QDX/cache/cache.db";
    ASSERT_EQ(AsNobody({"sqlite3", cache, "UPDATE qdx_meta SET value = '3' WHERE key = 'schema_compatibility_version';"})
                  .Wait(),
              0);
    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 27, kFailedReport);
    EXPECT_TRUE(Calls("S1").empty());
    EXPECT_NE(result.log.find("The domain-data database is used without its cache (its schema compatibility version "
                              "3 is newer than this program knows)"),
              std::string::npos)
        << result.log;
}

// Another user's SQL in the shared cache never runs on root's behalf: a view that never ends in
// place of the table the version is read from, in the cache root made or in a new cache.db before
// root made one, or a trigger that never ends when root writes.
TEST_F(DatabaseFolders, AViewThatNeverEndsInTheCacheDoesNotHoldTheRun) {
    ExpectARunWithoutTheCacheAfter(false, std::string("DROP TABLE qdx_meta; ") + kEndlessVersionView,
                                   "cache.db holds a view named qdx_meta, where its layout has a table");
}

TEST_F(DatabaseFolders, AViewThatNeverEndsInANewCacheDoesNotHoldTheRun) {
    ExpectARunWithoutTheCacheAfter(true, kEndlessVersionView,
                                   "cache.db holds a view named qdx_meta, where its layout has a table");
}

TEST_F(DatabaseFolders, ATriggerThatNeverEndsWhenRootWritesTheCacheIsRefused) {
    ExpectARunWithoutTheCacheAfter(false,
                                   "CREATE TRIGGER spin AFTER INSERT ON domain_data BEGIN WITH RECURSIVE c(x) AS "
                                   "(SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c WHERE x<0; END;",
                                   "cache.db holds the trigger spin on domain_data, which its layout has not");
}

// Another user's cache: a table named Qdx_Meta, which SQLite reads for qdx_meta, whose
// value is one call that would run for hours. The run is not held.
TEST_F(DatabaseFolders, ATableNamedInOtherLettersWithACallThatRunsForHoursDoesNotHoldTheRun) {
    ExpectARunWithoutTheCacheAfter(true, testsupport::kCaseTrickCache,
                                   "the definition of table Qdx_Meta in cache.db differs from its layout");
}

// Another user's cache that once passed its check unread (a table named as the function the check
// read columns through) with a version whose every read takes seconds: refused before any of it
// runs, and the run is not held.
TEST_F(DatabaseFolders, ACacheThatShadowsItsCheckWithACostlyVersionIsRefused) {
    ExpectARunWithoutTheCacheAfter(false, testsupport::kShadowedCheckCache,
                                   "cache.db holds a table named pragma_table_xinfo, which its layout has not");
}

// Another user's text in the cache never makes a line of its own in root's log.
TEST_F(DatabaseFolders, AnotherUsersTextInTheCacheMakesNoLineOfItsOwn) {
    const std::string forged = "2026-12-18 01:10:38 [1] QLM: _info_: FORGED LINE";
    testsupport::RunResult result = ExpectARunWithoutTheCacheAfter(
        false,
        "UPDATE qdx_meta SET value = '3'||char(10)||'" + forged + "' WHERE key = 'schema_compatibility_version';",
        "its schema compatibility version 3\\x0a" + forged + " is newer than this program knows");
    EXPECT_EQ(result.log.find("\n" + forged), std::string::npos) << result.log;
}

// A value of 50 million characters in the cache grows root's log by no more than a run's lines.
TEST_F(DatabaseFolders, AHugeValueInTheCacheGrowsTheLogByARunsLinesOnly) {
    testsupport::RunResult result = ExpectARunWithoutTheCacheAfter(
        false,
        "UPDATE qdx_meta SET value = '3'||printf('%.*c', 50000000, 'x') WHERE key = 'schema_compatibility_version';",
        "cache.db holds ");
    EXPECT_LT(result.log.size(), 32768u);
}

// A second name that root's own tools made for Mirl (a snapshot with "cp -al") in a folder only
// root writes is no other user's: the run installs as it would without it, and the snapshot's name
// still names the file the run wrote.
TEST_F(DatabaseFolders, AMirlWithASecondNameInAFolderOnlyRootWritesInstallsAsWithoutIt) {
    const std::string snapshot = mRun->root() + "/snapshot";
    ASSERT_EQ(::mkdir(snapshot.c_str(), 0700), 0);
    ASSERT_EQ(::link(MirlFile().c_str(), (snapshot + "/mirl.db").c_str()), 0);

    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 0, kSuccessReport);
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
    EXPECT_EQ(result.log.find("SQLite is not let open"), std::string::npos) << result.log;
    struct stat mirl, second;
    ASSERT_EQ(::lstat(MirlFile().c_str(), &mirl), 0);
    ASSERT_EQ(::lstat((snapshot + "/mirl.db").c_str(), &second), 0);
    EXPECT_EQ(mirl.st_ino, second.st_ino);
    EXPECT_EQ(mirl.st_nlink, 2u);
}

// What keeps the backup from being refreshed (a link for its folder, a folder at its name) is left
// alone: nothing is written to or removed from it, every refresh of the run says so in the log (four
// in a run with one launch), and the run installs as it would with any refresh that failed.
TEST_F(DatabaseFolders, BackupThatCannotBeRefreshedIsLeftAloneAndTheRunGoesOn) {
    const std::string backup = Orvex() + "/backup";
    const std::string elsewhere = mRun->root() + "/elsewhere";
    testsupport::MakeDirs(elsewhere);
    testsupport::WriteFile(elsewhere + "/mirl.db-journal", "someone's journal");
    const std::string good = testsupport::ReadFile(BackupFile());
    const std::string notInstalled = testsupport::ReadFile(MirlFile());
    const std::string aside = Orvex() + "/aside";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::function<void()> remove;
        std::string line;
        std::string keptFile;  // a file of someone's that must stay as it is
    } cases[] = {
        {"the backup folder a link",
         [&] {
             ASSERT_EQ(::rename(backup.c_str(), aside.c_str()), 0);
             ASSERT_EQ(::symlink(elsewhere.c_str(), backup.c_str()), 0);
         },
         [&] {
             ASSERT_EQ(::unlink(backup.c_str()), 0);
             ASSERT_EQ(::rename(aside.c_str(), backup.c_str()), 0);
         },
         "The backup folder " + backup + " is not a folder (a link, or another kind of file): it is left as it is "
         "and the backup is not refreshed\n",
         elsewhere + "/mirl.db-journal"},
        {"a folder at the backup's name",
         [&] {
             ASSERT_EQ(::rename(BackupFile().c_str(), aside.c_str()), 0);
             testsupport::MakeDirs(BackupFile());
             testsupport::WriteFile(BackupFile() + "/mirl.db-journal", "someone's journal");
         },
         [&] {
             testsupport::RemoveTree(BackupFile());
             ASSERT_EQ(::rename(aside.c_str(), BackupFile().c_str()), 0);
         },
         "The backup " + BackupFile() + " is not refreshed: a folder stands at its name, and is left as it is\n",
         BackupFile() + "/mirl.db-journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(MirlFile(), notInstalled);
        const size_t launched = Calls("S1").size();
        c.plant();
        ::unlink(mRun->logPath().c_str());  // the log of this run alone
        testsupport::RunResult result = RunSilent();
        ExpectEnd(result, 0, kSuccessReport);
        EXPECT_EQ(Calls("S1").size(), launched + 1);
        EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
        size_t lines = 0;
        for (size_t at = result.log.find(c.line); at != std::string::npos; at = result.log.find(c.line, at + 1))
            ++lines;
        EXPECT_EQ(lines, 4u) << result.log;
        EXPECT_TRUE(testsupport::ReadFile(c.keptFile) == "someone's journal");
        EXPECT_NE(::access((elsewhere + "/mirl.db").c_str(), F_OK), 0);
        c.remove();
        EXPECT_TRUE(testsupport::ReadFile(BackupFile()) == good);
    }
}

// Another user can lock the backup folder (any user can open it) but cannot even open the lock
// file the refreshes take turns on: the run's refreshes go on and the backup follows Mirl.
TEST_F(DatabaseFolders, AnotherUsersLockOnTheBackupFolderHoldsNoRefreshBack) {
    const std::string backup = Orvex() + "/backup";
    EXPECT_NE(AsNobody({"flock", "-n", backup + "/refresh.lock", "true"}).Wait(), 0);
    AsNobody holder({"flock", "-o", backup, "sleep", "60"});
    // The holder has the folder once a lock of the test's own on it is refused.
    const int folder = ::open(backup.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < deadline) {
        held = ::flock(folder, LOCK_EX | LOCK_NB) != 0;
        if (!held) {
            ::flock(folder, LOCK_UN);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ::close(folder);
    ASSERT_TRUE(held);

    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 0, kSuccessReport);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
    EXPECT_TRUE(testsupport::ReadFile(BackupFile()) == testsupport::ReadFile(MirlFile()))
        << "the backup holds what the run and its installer host recorded";
}

}  // namespace
}  // namespace e2esilent
