#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "PayloadDbTestSupport.h"
#include "QLMLogger.h"
#include "mirliFileUtils.h"
#include "mirliLayout.h"

using namespace payloaddbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class BackupTest : public RootTest {
protected:
    // What a refresh leaves in the backup folder: the backup and the lock file of the refreshes.
    const std::vector<std::string> kBackupAndLock = {"mirl.db", "refresh.lock"};

    std::vector<std::string> BackupFolderNames() const { return FolderNames(backupFolder()); }

    // Makes the database some pages long in a session of its own.
    void AddPayloads(int count) {
        mirliSession* session = openMirl();
        ASSERT_NE(session, nullptr);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(session->store->queryNR("INSERT INTO torv_payload (payloadID, productFamily, productName, "
                                              "version, signature) VALUES ('{X%d}', 'F', 'N', '1.0', '%q')",
                                              i, std::string(200, 'S').c_str()),
                      mirlOK);
        ASSERT_EQ(mirlCloseSession(session), mirlOK);
    }
};

// Overwrites one page three quarters into a database that AddPayloads made long (a page of the
// payload rows, past the schema's pages), keeping the file's size and its header.
void DamageMiddle(const std::string& path) {
    const std::string bytes = ReadFile(path);
    const std::size_t pageSize = 4096;
    ASSERT_GE(bytes.size(), 8 * pageSize);
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(pageSize, '\xA5');
    const off_t middle = static_cast<off_t>((bytes.size() / pageSize * 3 / 4) * pageSize);
    EXPECT_EQ(::pwrite(fd, garbage.data(), garbage.size(), middle), static_cast<ssize_t>(garbage.size()));
    ::close(fd);
    EXPECT_EQ(ReadFile(path).size(), bytes.size());
}

TEST_F(BackupTest, DatabaseDamagedInTheMiddleNeverReplacesTheBackup) {
    QLM_Logger_Start(true);
    MakeMirlWithBackup();
    AddPayloads(300);
    const std::string good = ReadFile(mirlFile());
    ASSERT_TRUE(ReadFile(backupFile()) == good);
    DamageMiddle(mirlFile());
    const std::string damaged = ReadFile(mirlFile());

    // The header and the tables read at open are intact: the open and the close succeed.
    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(mirlCloseSession(session), mirlOK);
    TouchQdx();
    EXPECT_EQ(mirlBackup(), mirlErrIO);

    EXPECT_TRUE(ReadFile(backupFile()) == good);
    EXPECT_TRUE(ReadFile(mirlFile()) == damaged);
    EXPECT_EQ(BackupFolderNames(), kBackupAndLock);
    const std::string log = EndedLog();
    EXPECT_NE(log.find("The copy of the Mirl database failed its check"), std::string::npos) << log;
}

TEST_F(BackupTest, StaleCopiesOfInterruptedRefreshesAreRemovedWhileHoldingTheLock) {
    MakeMirlWithBackup();
    const std::string folder = backupFolder();
    // Left by refreshes that were killed, and things that only look alike.
    WriteFile(folder + "/mirl.db.Ab12Cd", std::string(9000, 'x'));
    WriteFile(folder + "/mirl.db.zzzzzz", "");
    const std::string victim = mRoot.path() + "/victim";
    WriteFile(victim, "secret");
    ASSERT_EQ(::symlink(victim.c_str(), (folder + "/mirl.db.LINK01").c_str()), 0);
    testsupport::MakeDirs(folder + "/mirl.db.DIR001");
    WriteFile(folder + "/mirl.db.keep-1", "kept");
    WriteFile(folder + "/mirl.db.Ab12Cde", "kept");
    WriteFile(folder + "/other.Ab12Cd", "kept");
    const std::vector<std::string> others = {"mirl.db", "mirl.db.Ab12Cde", "mirl.db.DIR001", "mirl.db.LINK01",
                                             "mirl.db.keep-1", "other.Ab12Cd", "refresh.lock"};

    // While another run holds the refresh lock, its copies are its own: nothing is removed or
    // written.
    int held = ::open(lockFile().c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string before = ReadFile(backupFile());
    const struct timespec unchanged = StatOf(mirlFile()).st_mtim;
    std::future<void> refresh = std::async(std::launch::async, [this] { WriteAndClose("/Applications/Y"); });
    // Its commit comes first (seen by the file's time: opening the file here would drop the
    // session's locks on it); the refresh then waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (StatOf(mirlFile()).st_mtim.tv_nsec == unchanged.tv_nsec &&
           StatOf(mirlFile()).st_mtim.tv_sec == unchanged.tv_sec && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(refresh.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(mirliFileExists(folder + "/mirl.db.Ab12Cd"));
    EXPECT_TRUE(ReadFile(backupFile()) == before);
    ::close(held);
    refresh.get();

    EXPECT_EQ(BackupFolderNames(), others);
    EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile()));
    EXPECT_EQ(ReadFile(victim), "secret");
    EXPECT_EQ(ReadFile(folder + "/mirl.db.keep-1"), "kept");

    // A holder that does not let go: the refresh gives up after the busy timeout, the commit
    // still succeeds, and the next refresh catches up.
    held = ::open(lockFile().c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string backup = ReadFile(backupFile());
    WriteAndClose("/Applications/Z");
    EXPECT_TRUE(ReadFile(backupFile()) == backup);
    ::close(held);
    EXPECT_EQ(mirlBackup(), mirlOK);
    EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile()));
}

// A whole, undamaged file whose tables are not those of its schema version's layout, or that lacks
// an index or a trigger of that layout, reads as a Mirl in which nothing is installed (or whose rows
// its writers no longer guard): it never replaces the backup. A file of a newer version may hold
// more tables than the known layout; any version may hold more indexes and triggers.
TEST_F(BackupTest, CopyWithoutTheLayoutNeverReplacesTheBackup) {
    QLM_Logger_Start(true);
    MakeMirlWithBackup();
    AddPayloads(20);
    const std::string good = ReadFile(mirlFile());
    ASSERT_TRUE(ReadFile(backupFile()) == good);
    struct Case {
        const char* name;
        const char* change;
        bool replaces;
    } cases[] = {
        {"two tables dropped", "DROP TABLE torv_collection_payload; DROP TABLE payload_data;", false},
        {"the version table dropped", "DROP TABLE qdx_meta;", false},
        {"a column missing",
         "DROP TABLE payload_data; CREATE TABLE payload_data ( payloadID TEXT NOT NULL, domain TEXT NOT NULL, "
         "key TEXT NOT NULL, PRIMARY KEY (payloadID, domain, key) );",
         false},
        {"a table of another layout", "CREATE TABLE domain_data ( domain TEXT, subDomain TEXT, key TEXT, value TEXT );",
         false},
        {"a version this library does not know, missing a table",
         "UPDATE qdx_meta SET value = '3' WHERE key = 'schema_version'; DROP TABLE upgraded_payloads;", false},
        {"a trigger of its layout dropped", "DROP TRIGGER cti_torv_collection_payload;", false},
        {"a trigger of its layout on another table",
         "DROP TRIGGER ctd_torv_collection; CREATE TRIGGER ctd_torv_collection BEFORE DELETE ON payload_data "
         "BEGIN SELECT 1; END;",
         false},
        {"the key index of a table taken out of the schema",
         "PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'sqlite_autoindex_torv_payload_1';",
         false},
        {"a version this library does not know, missing a trigger",
         "UPDATE qdx_meta SET value = '3' WHERE key = 'schema_version'; DROP TRIGGER insert_upgraded_payloads;", false},
        {"a version 1 file", "UPDATE qdx_meta SET value = '1' WHERE key = 'schema_version';", true},
        {"a newer version with a table of its own",
         "UPDATE qdx_meta SET value = '3' WHERE key = 'schema_version'; CREATE TABLE later ( x TEXT );", true},
        {"an index and a trigger beyond its layout",
         "CREATE INDEX by_name ON torv_payload (productName); CREATE TRIGGER later AFTER INSERT ON payload_data "
         "BEGIN SELECT 1; END;",
         true},
    };
    for (const Case& c : cases) {
        WriteFile(mirlFile(), good);
        WriteFile(backupFile(), good);
        ExecSql(mirlFile(), c.change);
        const std::string changed = ReadFile(mirlFile());
        EXPECT_EQ(mirlBackup(), c.replaces ? mirlOK : mirlErrIO) << c.name;
        EXPECT_TRUE(ReadFile(backupFile()) == (c.replaces ? changed : good)) << c.name;
        EXPECT_EQ(BackupFolderNames(), kBackupAndLock) << c.name;
    }
    const std::string log = EndedLog();
    EXPECT_NE(log.find("not the Mirl layout: table payload_data is missing"), std::string::npos) << log;
    EXPECT_NE(log.find("not the Mirl layout: trigger cti_torv_collection_payload of table torv_collection_payload "
                       "is missing"),
              std::string::npos)
        << log;
}

// The layout check alone names each index and trigger of the layout that a file lacks, as it
// names a missing table: a key index taken out of the schema is one, whatever else a check of the
// pages then finds of the pages it leaves.
TEST_F(BackupTest, LayoutCheckNamesTheIndexOrTriggerThatIsGone) {
    MakeMirlWithBackup();
    const std::string good = ReadFile(mirlFile());
    const struct {
        const char* change;
        const char* why;  // empty: the layout holds
    } cases[] = {
        {"PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'sqlite_autoindex_torv_payload_1';",
         "index sqlite_autoindex_torv_payload_1 of table torv_payload is missing"},
        {"DROP TRIGGER cti_torv_collection_payload;",
         "trigger cti_torv_collection_payload of table torv_collection_payload is missing"},
        {"DROP TRIGGER ctd_torv_collection; CREATE TRIGGER ctd_torv_collection BEFORE DELETE ON payload_data "
         "BEGIN SELECT 1; END;",
         "trigger ctd_torv_collection of table torv_collection is missing"},
        {"DROP TABLE upgraded_payloads;", "table upgraded_payloads is missing"},
        {"CREATE TABLE later ( x TEXT );", "it holds tables its layout lacks"},
        {"CREATE INDEX by_name ON torv_payload (productName); CREATE TRIGGER later AFTER INSERT ON payload_data "
         "BEGIN SELECT 1; END;",
         ""},
    };
    for (const auto& c : cases) {
        WriteFile(mirlFile(), good);
        ExecSql(mirlFile(), c.change);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(mirlFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::string why;
        EXPECT_EQ(mirliHasMirlLayout(db, &why), *c.why == '\0') << c.change;
        EXPECT_EQ(why, c.why) << c.change;
        sqlite3_close(db);
    }
}

// An index that no longer holds a row its table holds passes SQLite's quick check, every page
// being whole; the queries that search by the key do not find the row. Such a copy never replaces
// the backup, nor does the check pass the file itself at a run's open.
TEST_F(BackupTest, CopyWhoseKeyIndexLostARowNeverReplacesTheBackup) {
    QLM_Logger_Start(true);
    MakeMirlWithBackup();
    AddPayloads(20);
    const std::string good = ReadFile(mirlFile());
    const struct {
        const char* table;
        const char* insert;
    } cases[] = {
        {"torv_payload",
         "INSERT INTO torv_payload (payloadID, productFamily, productName, version, signature) VALUES "
         "('{Q}', 'F', 'N', '2.0', 'S');"},
        {"torv_collection_payload",
         "INSERT INTO torv_collection (collectionID, collectionPayloadID) VALUES ('C', '{P}'); "
         "INSERT INTO torv_collection_payload (collectionID, payloadID, installState) VALUES ('C', '{P}', 2);"},
    };
    for (const auto& c : cases) {
        WriteFile(mirlFile(), good);
        WriteFile(backupFile(), good);
        testsupport::StaleKeyIndex(mirlFile(), c.table, c.insert);
        const std::string stale = ReadFile(mirlFile());
        EXPECT_EQ(Rows(mirlFile(), "PRAGMA quick_check"), std::vector<std::string>{"ok"}) << c.table;

        EXPECT_EQ(mirlBackup(), mirlErrIO) << c.table;
        EXPECT_TRUE(ReadFile(backupFile()) == good) << c.table;
        EXPECT_EQ(BackupFolderNames(), kBackupAndLock) << c.table;
        mirliSession* session = openMirl();
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(mirliCheckMirlSession(session), mirlErrIO) << c.table;
        EXPECT_EQ(mirlCloseSession(session), mirlOK);
        EXPECT_TRUE(ReadFile(backupFile()) == good) << c.table;
        EXPECT_TRUE(ReadFile(mirlFile()) == stale) << c.table;
    }
    const std::string log = EndedLog();
    for (const auto& c : cases) {
        const std::string missing = std::string(" missing from index sqlite_autoindex_") + c.table + "_1";
        EXPECT_NE(log.find(missing + "); the backup " + backupFile() + " is kept"), std::string::npos) << log;
        EXPECT_NE(log.find(mirlFile() + " failed its check (error 4): row "), std::string::npos) << log;
        EXPECT_NE(log.find(missing + "\n"), std::string::npos) << log;
    }
}

// Only the backup stays in its folder: what earlier refreshes left there goes also when the backup
// is already current, and the checks of copies of a database in write-ahead mode leave no log or
// log index beside them.
TEST_F(BackupTest, RefreshesLeaveNothingButTheBackupInItsFolder) {
    MakeMirlWithBackup();
    const std::string folder = backupFolder();
    const std::vector<std::string> onlyTheBackup = kBackupAndLock;
    for (const char* name : {"mirl.db.Ab12Cd", "mirl.db.Ab12Cd-wal", "mirl.db.Ab12Cd-shm", "mirl.db.Ab12Cd-journal",
                             "mirl.db-wal", "mirl.db-shm", "mirl.db-journal"})
        WriteFile(folder + "/" + name, "left behind");
    const ino_t inode = StatOf(backupFile()).st_ino;
    TouchQdx();
    EXPECT_EQ(StatOf(backupFile()).st_ino, inode) << "the backup was current";
    EXPECT_EQ(BackupFolderNames(), onlyTheBackup);

    ExecSql(mirlFile(), "PRAGMA journal_mode = WAL");
    for (const char* installDir : {"/Applications/A", "/Applications/B", "/Applications/C"}) {
        WriteAndClose(installDir);
        EXPECT_EQ(BackupFolderNames(), onlyTheBackup) << installDir;
        // The commit's pages were still in the log when the copy was taken; they are in it, and the
        // copy is a file of its own: read, it needs nothing beside it and makes nothing.
        EXPECT_EQ(Rows(backupFile(), "SELECT value FROM payload_data WHERE key = 'INSTALLDIR'"),
                  std::vector<std::string>{installDir});
        EXPECT_EQ(BackupFolderNames(), onlyTheBackup) << installDir;
    }
}

// A backup that already equals the database is left as it is; any change to either file, or to
// the database's mode, makes a new copy.
TEST_F(BackupTest, OnlyABackupThatDiffersFromTheDatabaseIsWrittenAgain) {
    MakeMirlWithBackup();
    AddPayloads(300);
    auto backupInode = [this] { return StatOf(backupFile()).st_ino; };
    ino_t inode = backupInode();

    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    const char** rows = nullptr;
    EXPECT_EQ(session->store->queryList(&rows, "SELECT payloadID FROM torv_payload"), mirlOK);
    EXPECT_EQ(mirlCloseSession(session), mirlOK);
    TouchQdx();
    EXPECT_EQ(mirlBackup(), mirlOK);
    EXPECT_EQ(backupInode(), inode) << "nothing changed: no copy";

    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a write through a session", [this] { WriteAndClose("/Applications/Z"); }},
        {"the database's mode", [this] { ASSERT_EQ(::chmod(mirlFile().c_str(), 0640), 0); }},
        {"the database rewritten outside SQLite", [this] { WriteFile(mirlFile(), ReadFile(mirlFile())); }},
        {"the backup damaged in the middle", [this] { DamageMiddle(backupFile()); }},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(mirlBackup(), mirlOK) << c.name;
        EXPECT_NE(backupInode(), inode) << c.name;
        EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile())) << c.name;
        EXPECT_EQ(StatOf(backupFile()).st_mode, StatOf(mirlFile()).st_mode) << c.name;
        inode = backupInode();
    }
}

}  // namespace
