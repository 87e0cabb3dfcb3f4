/*
 * Runs the Mirl, QDX and cache databases through opening, writing, committing, closing and
 * deliberate damage under a test root, and checks both the returned code and what is left on disk.
 * Most tests follow one path: build good files, snapshot their bytes or modes, disturb something,
 * call the session functions, then compare with the snapshot. The backup of mirl.db is the state
 * shared by nearly all of it: a commit, a QDX close or an explicit backup call may refresh it, and
 * a damaged or locked Mirl must not. Checks of ownership by uid 0, and a child process that gives
 * up its rights, mean the tests have to run as root.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ExpectedSchemas.h"
#include "PayloadDbTestSupport.h"
#include "mirlSchemas.h"
#include "mirliFileUtils.h"

using namespace payloaddbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

using SessionTest = RootTest;

// Compares the stored CREATE statements as text, so even a change of spacing in a schema counts as
// a difference. Rows come back sorted by name, so the expected array must be in that order too.
// Rows with a null sql are the indexes SQLite makes by itself for PRIMARY KEY and UNIQUE; they
// have no statement to compare and are left out.
void ExpectSchema(const std::string& file, const SchemaObject* begin, const SchemaObject* end) {
    std::vector<std::string> expected;
    for (const SchemaObject* object = begin; object != end; ++object)
        expected.push_back(std::string(object->type) + "|" + object->name + "|" + object->sql);
    EXPECT_EQ(Rows(file, "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                         "ORDER BY name"),
              expected);
}

// Takes the length from the array's type, so adding an object to a schema array needs no count
// changed here.
template <size_t N> void ExpectSchema(const std::string& file, const SchemaObject (&objects)[N]) {
    ExpectSchema(file, objects, objects + N);
}

// The mask 07777 keeps the sticky, setuid and setgid bits along with the nine permission bits.
// That is what lets a caller tell 01777 from 0777; a mask of 0777 would hide a lost sticky bit.
void ExpectMode(const std::string& path, mode_t mode) {
    struct stat info = StatOf(path);
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
    EXPECT_EQ(info.st_uid, 0u) << path;
    EXPECT_EQ(info.st_gid, mirliAdminGroup()) << path;
}

TEST_F(SessionTest, FreshRootCreatesEveryDatabaseWithItsSchemaAndAccess) {
    mirliSession* mirl = openMirl();
    ASSERT_NE(mirl, nullptr);
    EXPECT_EQ(mirl->kind, 0);
    EXPECT_EQ(mirlCloseSession(mirl), mirlOK);
    ExpectSchema(mirlFile(), kMirlObjects);
    EXPECT_EQ(Rows(mirlFile(), "SELECT key, value FROM qdx_meta ORDER BY key"),
              (std::vector<std::string>{"schema_compatibility_version|1", "schema_version|2"}));
    ExpectMode(base() + "/mirl", 0755);
    ExpectMode(mirlFile(), 0644);
    // No data was written through the session, yet the backup must exist and match byte for byte
    // once the close has returned. Creating the schema is enough to earn a backup.
    EXPECT_EQ(ReadFile(backupFile()), ReadFile(mirlFile()));
    EXPECT_EQ(StatOf(backupFile()).st_mode, StatOf(mirlFile()).st_mode);

    mirliSession* qdx = nullptr;
    ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
    EXPECT_EQ(qdx->kind, 1);
    EXPECT_EQ(qdxCloseSession(qdx), mirlOK);
    ExpectSchema(qdxFile(), kQdxObjects);
    ExpectSchema(cacheFile(), kCacheObjects);
    // Both files carry the version table under the same name as Mirl's, but stand at schema
    // version 1 while Mirl stands at 2. Raising one layout's version must not move the others.
    for (const std::string& file : {qdxFile(), cacheFile()})
        EXPECT_EQ(Rows(file, "SELECT key, value FROM qdx_meta ORDER BY key"),
                  (std::vector<std::string>{"schema_compatibility_version|1", "schema_version|1"}));
    ExpectMode(base() + "/Orvex QDX", 0755);
    ExpectMode(qdxFile(), 0644);
    // Every user may create files in the cache folder, and the sticky bit keeps them from removing
    // or renaming files that belong to someone else. The cache file itself is writable by all,
    // unlike qdx.db at 0644.
    ExpectMode(base() + "/Orvex QDX/cache", 01777);
    ExpectMode(cacheFile(), 0666);
}

TEST_F(SessionTest, NoCreateOpensTouchNothingWhenTheFileIsMissing) {
    // The value 1 is a marker that is never dereferenced. A null pointer after the call then
    // proves that the failing open cleared it, which a pointer that began as null could not show.
    mirliSession* session = reinterpret_cast<mirliSession*>(1);
    EXPECT_EQ(mirlOpenSessionNoCreate(&session), mirlErrNotFound);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(qdxOpenSessionNoCreate(&session), mirlErrNotFound);
    EXPECT_EQ(qdxOpenCacheSessionNoCreate(&session), mirlErrNotFound);
    EXPECT_FALSE(mirliPathExists(base()));
    EXPECT_EQ(mirlOpenSessionNoCreate(nullptr), mirlErrBadArgument);

    MakeMirlWithBackup();
    ASSERT_EQ(mirlOpenSessionNoCreate(&session), mirlOK);
    EXPECT_EQ(mirlCloseSession(session), mirlOK);
}

TEST_F(SessionTest, MissingFolderNeedsRoot) {
    ASSERT_EQ(::chmod(mRoot.path().c_str(), 0755), 0);  // the Application Support folder is found
    // Giving up root cannot be undone within a process, so the open runs in a child and its result
    // travels back as the exit status. An exit status holds eight bits, so the error code has to
    // fit in them and differ from 99, which marks a failed change of user. _exit leaves without
    // running the exit handlers inherited from the test runner.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is no longer 0, the process lacks the right to
        // change its group ids.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(99);
        mirliSession* session = nullptr;
        _exit(mirlOpenSession(&session));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), mirlErrPermission);
}

TEST_F(SessionTest, UpgradeFlattensRecordedUpgradeChains) {
    testsupport::MakeDirs(base() + "/mirl");
    std::string v1;
    // The statement list ends with a null pointer, not a count. The statements are joined and run
    // as one script, which leaves a version 1 database as the upgrade's starting point.
    for (const char* const* statement = gMirlSchema_v1; *statement; ++statement) v1 += *statement;
    ExecSql(mirlFile(), v1);
    std::string rows;
    for (const char* id : {"A", "B", "C", "D", "E"})
        rows += std::string("INSERT INTO torv_payload VALUES ('") + id + "', 'F', 'N', '1', 'S');";
    // The rows form the chain A to B to C to D. After the upgrade each original must point
    // straight at the end of the chain, giving A|D, B|D and C|D, so that a lookup needs one step.
    // E has no upgrade recorded yet and is kept for the last check.
    rows += "INSERT INTO upgraded_payloads VALUES ('A', 'B'); "
            "INSERT INTO upgraded_payloads VALUES ('B', 'C'); "
            "INSERT INTO upgraded_payloads VALUES ('C', 'D');";
    ExecSql(mirlFile(), rows);

    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(mirlCloseSession(session), mirlOK);
    EXPECT_EQ(Rows(mirlFile(), "SELECT value FROM qdx_meta WHERE key = 'schema_version'"),
              std::vector<std::string>{"2"});
    ExpectSchema(mirlFile(), kMirlObjects);
    EXPECT_EQ(Rows(mirlFile(), "SELECT * FROM upgraded_payloads ORDER BY 1"),
              (std::vector<std::string>{"A|D", "B|D", "C|D"}));

    // This row is inserted as plain SQL with no Mirl session open, so the change from A to D has
    // to come from the upgraded schema itself. It shows that chains stay flat for later rows and
    // not just for those present at the upgrade.
    ExecSql(mirlFile(), "INSERT INTO upgraded_payloads VALUES ('E', 'A')");
    EXPECT_EQ(Rows(mirlFile(), "SELECT * FROM upgraded_payloads WHERE payloadIDOriginal = 'E'"),
              std::vector<std::string>{"E|D"});
}

TEST_F(SessionTest, NewerCompatibilityVersionIsRefusedUntouched) {
    MakeMirlWithBackup();
    ExecSql(mirlFile(),
         "UPDATE qdx_meta SET value = '3' WHERE key = 'schema_compatibility_version'");
    // Both snapshots are taken after the version was changed, so the two files already differ
    // here. Comparing each with its own snapshot catches a rewritten mirl.db as well as a backup
    // refreshed from a file that this code cannot read.
    const std::string before = ReadFile(mirlFile());
    const std::string backup = ReadFile(backupFile());
    mirliSession* session = reinterpret_cast<mirliSession*>(1);
    EXPECT_EQ(mirlOpenSession(&session), mirlErrIncompatible);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(ReadFile(mirlFile()), before);
    EXPECT_EQ(ReadFile(backupFile()), backup);
}

// The bytes of a valid database that holds none of the Mirl layout's tables: a new file given only
// a user version.
std::string EmptyDatabase(const std::string& scratch) {
    // SQLite writes nothing to a new file until something is stored, and without this statement
    // the file would stay at zero bytes. Setting the user version forces out the first page,
    // giving a valid database with no tables.
    ExecSql(scratch, "PRAGMA user_version = 7;");
    std::string bytes = ReadFile(scratch);
    ::unlink(scratch.c_str());
    return bytes;
}

TEST_F(SessionTest, DamagedMirlFilesNeverReplaceTheBackup) {
    MakeMirlWithBackup();
    const std::string good = ReadFile(mirlFile());
    const std::string backup = ReadFile(backupFile());
    const std::string garbage(6000, 'G');
    const std::string empty = EmptyDatabase(mRoot.path() + "/empty.db");
    ASSERT_EQ(empty.size(), 4096u);
    WriteFile(mirlFile(), good);
    // Dropping the tables keeps the file a sound database, so a check for corruption alone would
    // accept it. What gives it away is that the layout's tables are gone while the backup still
    // holds them.
    ExecSql(mirlFile(), "DROP TABLE qdx_meta; DROP TABLE torv_payload; DROP TABLE torv_collection; "
                        "DROP TABLE torv_collection_payload; DROP TABLE torv_payload_constraint; "
                        "DROP TABLE collection_data; DROP TABLE payload_data; DROP TABLE upgraded_payloads;");
    const std::string dropped = ReadFile(mirlFile());
    ASSERT_EQ(Rows(mirlFile(), "SELECT count(*) FROM sqlite_master"), std::vector<std::string>{"0"});
    // The assertion above fixes the empty database at 4096 bytes, so this swaps exactly that much
    // of the good file's start and keeps the rest of its bytes. The schema table begins on the
    // first page, so SQLite now finds no tables although the old data still follows.
    const std::string overwritten = empty + good.substr(empty.size());
    struct Case {
        const char* name;
        bool present;
        std::string contents;
        int openResult;
    } cases[] = {
        {"garbage", true, garbage, mirlErrIO},
        {"truncated", true, good.substr(0, 4096), mirlErrIO},
        // emptied or removed beside a backup that holds data
        {"empty", true, "", mirlErrIO},
        {"missing", false, "", mirlErrIO},
        // valid databases without the layout's tables: a new schema there would be copied over the
        // backup by the next refresh
        {"a new file with a user version", true, empty, mirlErrIO},
        {"every table dropped", true, dropped, mirlErrIO},
        {"the first page an empty database's", true, overwritten, mirlErrIO},
    };
    for (const Case& c : cases) {
        if (c.present)
            WriteFile(mirlFile(), c.contents);
        else
            ASSERT_EQ(::unlink(mirlFile().c_str()), 0);
        TouchQdx();  // a close elsewhere refreshes the backup from whatever mirl.db holds
        EXPECT_TRUE(ReadFile(backupFile()) == backup) << c.name;
        EXPECT_EQ(mirliPathExists(mirlFile()), c.present) << c.name;
        if (c.present) {
            EXPECT_TRUE(ReadFile(mirlFile()) == c.contents) << c.name;
        }

        // The two opens differ in one case: with the file missing, the open that may not create
        // reports it as not found, while the creating one reports an I/O error, since a backup
        // with data shows that a Mirl existed. For files that are present both must agree.
        for (auto open : {mirlOpenSession, mirlOpenSessionNoCreate}) {
            mirliSession* session = nullptr;
            const int expected = !c.present && open == mirlOpenSessionNoCreate ? mirlErrNotFound : c.openResult;
            EXPECT_EQ(open(&session), expected) << c.name;
            EXPECT_EQ(session, nullptr) << c.name;
            EXPECT_EQ(mirliPathExists(mirlFile()), c.present) << c.name;
            if (c.present) {
                EXPECT_TRUE(ReadFile(mirlFile()) == c.contents) << c.name;
            }
            // Repeats the refresh after the failed open. Had that open put a fresh schema in place
            // or left anything half made, this close would copy it over the one good backup.
            TouchQdx();
            EXPECT_TRUE(ReadFile(backupFile()) == backup) << c.name;
        }
    }
}

// Without a backup that holds records, a file without tables is a new Mirl, as a missing one is.
TEST_F(SessionTest, EmptyMirlWithoutARecordedBackupGetsItsSchema) {
    const std::string empty = EmptyDatabase(mRoot.path() + "/empty.db");
    // The first round has no backup folder at all, the second a backup of zero bytes. Neither
    // holds records that a new schema could destroy, so the same file that is refused beside a
    // real backup is accepted here. The tree is removed each round so that the first round's
    // backup cannot affect the second.
    for (bool emptyBackup : {false, true}) {
        testsupport::RemoveTree(base());
        testsupport::MakeDirs(base() + "/mirl");
        WriteFile(mirlFile(), empty);
        if (emptyBackup) {
            testsupport::MakeDirs(base() + "/backup");
            WriteFile(backupFile(), "");
        }
        mirliSession* session = openMirl();
        ASSERT_NE(session, nullptr) << emptyBackup;
        EXPECT_EQ(mirlCloseSession(session), mirlOK);
        EXPECT_EQ(Rows(mirlFile(), "SELECT value FROM qdx_meta WHERE key = 'schema_version'"),
                  std::vector<std::string>{"2"});
        EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile())) << emptyBackup;
    }
}

// The cache is world-writable: whatever any user leaves in it or beside it must not stop the QDX
// open of root's runs. The other files keep refusing damage.
TEST_F(SessionTest, AnyUsersDamageToTheCacheNeverStopsTheQdxOpen) {
    TouchQdx();
    const std::string victim = mRoot.path() + "/victim";
    WriteFile(victim, "secret");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    // SQLite keeps its rollback journal at the database's name plus "-journal", so whatever sits
    // there gets in the way of using the cache. The folder planted there has an entry inside,
    // which means a plain rmdir cannot clear it.
    const std::string journal = cacheFile() + "-journal";
    const std::string garbage(6000, 'G');
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"garbage in cache.db", [&] { WriteFile(cacheFile(), garbage); }},
        {"a folder at its journal", [&] { testsupport::MakeDirs(journal + "/inside"); }},
        {"a link at its journal", [&] { ASSERT_EQ(::symlink(victim.c_str(), journal.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        c.plant();
        mirliSession* session = nullptr;
        EXPECT_EQ(qdxOpenSession(&session), mirlOK) << c.name;
        ASSERT_NE(session, nullptr) << c.name;
        EXPECT_EQ(qdxCloseSession(session), mirlOK) << c.name;
        // The victim belongs to root's side and the test runs as root, so a write or chmod that
        // followed the planted link would succeed and show up in these two checks.
        EXPECT_EQ(ReadFile(victim), "secret") << c.name;
        EXPECT_EQ(StatOf(victim).st_mode & 07777, 0600u) << c.name;
        ExpectMode(cacheFile(), 0666);
        // A fresh cache for the next case.
        testsupport::RemoveTree(journal);
        ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
        TouchQdx();
    }

    // The same garbage in qdx.db must fail the open and stay in place. Only the cache can be given
    // up, because the data in qdx.db would be lost by starting afresh.
    const std::string qdx = ReadFile(qdxFile());
    WriteFile(qdxFile(), garbage);
    mirliSession* session = reinterpret_cast<mirliSession*>(1);
    EXPECT_EQ(qdxOpenSession(&session), mirlErrIO);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(ReadFile(qdxFile()), garbage);
}

TEST_F(SessionTest, MissingApplicationSupportFolderFailsEveryOpenAndMakesNothing) {
    const std::string library = mRoot.path() + "/Library";
    // One round has no Library folder, the other a plain file where the Application Support folder
    // belongs. A creating open must fail in both without making the missing parents, and the file
    // must remain the only entry.
    for (bool fileThere : {false, true}) {
        testsupport::RemoveTree(library);
        if (fileThere) {
            testsupport::MakeDirs(library);
            WriteFile(library + "/Application Support", "not a folder");
        }
        mirliSession* session = reinterpret_cast<mirliSession*>(1);
        EXPECT_EQ(mirlOpenSession(&session), mirlErrFailed) << fileThere;
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(qdxOpenSession(&session), mirlErrFailed) << fileThere;
        EXPECT_EQ(qdxOpenCacheSession(&session), mirlErrFailed) << fileThere;
        EXPECT_EQ(mirlOpenSessionNoCreate(&session), mirlErrNotFound) << fileThere;
        EXPECT_EQ(mirlBackup(), mirlErrNotFound) << fileThere;
        std::vector<std::string> names;
        if (fileThere) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(library))
                names.push_back(entry.path().string());
            EXPECT_EQ(names, std::vector<std::string>{library + "/Application Support"});
        } else {
            EXPECT_FALSE(mirliPathExists(library));
        }
    }
}

TEST_F(SessionTest, LinksAtDatabasePathsAreRefused) {
    TouchQdx();
    MakeMirlWithBackup();
    const std::string backup = ReadFile(backupFile());
    // Somebody plants links in the world-writable cache folder and at mirl.db.
    const std::string victim = mRoot.path() + "/victim";
    WriteFile(victim, "secret");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string realMirl = mRoot.path() + "/elsewhere.db";
    // The link at mirl.db leads to a valid database, moved aside unchanged. A refusal can
    // therefore only come from the link, not from the contents behind it.
    ASSERT_EQ(::rename(mirlFile().c_str(), realMirl.c_str()), 0);
    ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), cacheFile().c_str()), 0);
    ASSERT_EQ(::symlink(realMirl.c_str(), mirlFile().c_str()), 0);
    const std::string realMirlBytes = ReadFile(realMirl);

    // The link in the shared cache folder costs the QDX open nothing: the cache is left out.
    mirliSession* session = nullptr;
    ASSERT_EQ(qdxOpenSession(&session), mirlOK);
    EXPECT_EQ(qdxCloseSession(session), mirlOK);
    session = reinterpret_cast<mirliSession*>(1);
    EXPECT_EQ(qdxOpenCacheSessionNoCreate(&session), mirlErrPermission);
    EXPECT_EQ(session, nullptr);
    // Unlike the cache, Mirl cannot be left out, so a link there fails both opens. The backup call
    // reports not found for the same link, and the old backup must survive it.
    EXPECT_EQ(mirlOpenSession(&session), mirlErrPermission);
    EXPECT_EQ(mirlOpenSessionNoCreate(&session), mirlErrPermission);
    EXPECT_EQ(mirlBackup(), mirlErrNotFound);

    EXPECT_EQ(StatOf(victim).st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(victim), "secret");
    EXPECT_EQ(ReadFile(realMirl), realMirlBytes);
    EXPECT_EQ(ReadFile(backupFile()), backup);
    // The link itself has to be still there, neither replaced nor removed. This holds only if
    // StatOf describes the link and not its target.
    EXPECT_TRUE(S_ISLNK(StatOf(cacheFile()).st_mode));
}

// A second name that root's own tools make for Mirl or QDX (a snapshot with "cp -al", a
// deduplicating backup) in a folder only root writes is no other user's: both are read, written
// and given their access rights as without it, and the backup follows Mirl.
TEST_F(SessionTest, MirlAndQdxWithASecondNameInAFolderOnlyRootWritesWorkAsWithout) {
    MakeMirlWithBackup();
    mirliSession* qdx = nullptr;
    ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
    ASSERT_EQ(qdxSetDomainData(qdx, 1, "{P}", "ZNQConfigPath", "/config"), mirlOK);
    ASSERT_EQ(qdxCloseSession(qdx), mirlOK);
    const std::string snapshot = mRoot.path() + "/snapshot";
    ASSERT_EQ(::mkdir(snapshot.c_str(), 0700), 0);
    ASSERT_EQ(::link(mirlFile().c_str(), (snapshot + "/mirl.db").c_str()), 0);
    ASSERT_EQ(::link(qdxFile().c_str(), (snapshot + "/qdx.db").c_str()), 0);
    // Narrows the mode so that the later check for 0644 proves the session set it again, and did
    // not merely find it unchanged.
    ASSERT_EQ(::chmod(mirlFile().c_str(), 0600), 0);

    WriteAndClose("/Applications/Product");
    EXPECT_EQ(Rows(mirlFile(), "SELECT value FROM payload_data WHERE key = 'INSTALLDIR'"),
              std::vector<std::string>{"/Applications/Product"});
    // An equal inode number means mirl.db was written in place. Writing a new file and renaming it
    // over the old one would leave the snapshot's name on the former contents.
    EXPECT_EQ(StatOf(mirlFile()).st_ino, StatOf(snapshot + "/mirl.db").st_ino);
    ExpectMode(mirlFile(), 0644);
    EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile()));

    ASSERT_EQ(qdxOpenSessionNoCreate(&qdx), mirlOK);
    const char* value = nullptr;
    EXPECT_EQ(qdxGetDomainData(qdx, 1, "{P}", "ZNQConfigPath", &value), mirlOK);
    EXPECT_STREQ(value, "/config");
    EXPECT_EQ(qdxCloseSession(qdx), mirlOK);
    EXPECT_EQ(StatOf(qdxFile()).st_nlink, 2u);
}

TEST(SessionRootTest, RootReachedThroughALinkWorks) {
    testsupport::TempDir dir("payloaddb-linkroot");
    testsupport::MakeDirs(dir / "real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "root").c_str()), 0);
    // This test stands outside the fixture because it needs a root path that is itself a link. The
    // last check looks under the real folder, so files made anywhere else would not satisfy it.
    testsupport::UseRoot(dir / "root");
    mirliSession* session = nullptr;
    ASSERT_EQ(mirlOpenSession(&session), mirlOK);
    EXPECT_EQ(mirlCloseSession(session), mirlOK);
    ASSERT_EQ(qdxOpenSession(&session), mirlOK);
    EXPECT_EQ(qdxCloseSession(session), mirlOK);
    EXPECT_TRUE(mirliFileExists(dir / "real/Library/Application Support/Orvex/backup/mirl.db"));
}

TEST_F(SessionTest, CommitRefreshesTheBackupAndRollbackDoesNot) {
    MakeMirlWithBackup();
    const std::string backup = ReadFile(backupFile());
    mirliSession* session = openMirl();
    ASSERT_EQ(mirlSetPayloadData(session, "{P}", 0, "INSTALLDIR", "/Applications/X"), mirlOK);
    EXPECT_EQ(mirlSessionRollback(session), mirlOK);
    EXPECT_EQ(ReadFile(backupFile()), backup);
    const char* value = nullptr;
    EXPECT_EQ(mirlGetPayloadData(session, "{P}", 0, "INSTALLDIR", &value), mirlErrNotFound);

    // The backup is deleted before each call under test, so its return is proof of a refresh.
    // Comparing bytes alone would prove nothing, since an old backup already equals an unchanged
    // Mirl.
    ASSERT_EQ(::unlink(backupFile().c_str()), 0);
    EXPECT_EQ(mirlSessionCommit(session), mirlOK) << "nothing to commit";
    EXPECT_EQ(ReadFile(backupFile()), ReadFile(mirlFile()));
    ASSERT_EQ(::unlink(backupFile().c_str()), 0);
    TouchQdx();
    EXPECT_EQ(ReadFile(backupFile()), ReadFile(mirlFile())) << "a QDX close refreshes it too";

    ASSERT_EQ(mirlSetPayloadData(session, "{P}", 0, "INSTALLDIR", "/Applications/X"), mirlOK);
    EXPECT_EQ(mirlSessionCommit(session), mirlOK);
    EXPECT_EQ(ReadFile(backupFile()), ReadFile(mirlFile()));
    EXPECT_EQ(Rows(backupFile(), "SELECT value FROM payload_data"),
              std::vector<std::string>{"/Applications/X"});
    EXPECT_EQ(StatOf(backupFile()).st_mode, StatOf(mirlFile()).st_mode);
    EXPECT_EQ(mirlCloseSession(session), mirlOK);

    // No leftovers of the refresh in the backup folder.
    EXPECT_EQ(Rows(backupFile(), "SELECT count(*) FROM torv_payload"), std::vector<std::string>{"1"});
    EXPECT_EQ(FolderNames(backupFolder()), (std::vector<std::string>{"mirl.db", "refresh.lock"}));
}

TEST_F(SessionTest, BackupKeepsTheModeOfMirl) {
    MakeMirlWithBackup();
    // Opening Mirl for writing puts its mode back to 0644, so the backup is requested directly
    // here. A mode of 0640 on the copy must then have come from the file and not from a fixed
    // default.
    ASSERT_EQ(::chmod(mirlFile().c_str(), 0640), 0);
    EXPECT_EQ(mirlBackup(), mirlOK);
    EXPECT_EQ(StatOf(backupFile()).st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(backupFile()), ReadFile(mirlFile()));
}

// Keeps a second connection's transaction open for as long as the object lives, which makes the
// enclosing block the span of the lock. The SQL passed in must begin a transaction and leave it
// open; the destructor rolls it back before closing, which frees the lock.
class LockHolder {
public:
    LockHolder(const std::string& file, const char* sql) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &mDb), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(mDb, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
        sqlite3_free(message);
    }
    ~LockHolder() {
        sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(mDb);
    }

private:
    sqlite3* mDb = nullptr;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(SessionTest, WriteUnderAnotherExclusiveLockIsBusyAndTakesNoBackup) {
    MakeMirlWithBackup();
    const std::string backup = ReadFile(backupFile());
    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    {
        // In SQLite's rollback journal mode an exclusive transaction shuts out readers as well as
        // writers. That is why the backup, which only needs to read mirl.db, is busy too. The
        // block ends before the session is closed, so the close meets no lock and succeeds.
        LockHolder holder(mirlFile(), "BEGIN EXCLUSIVE");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(mirlSetPayloadData(session, "{P}", 0, "INSTALLDIR", "/x"), mirlErrBusy);
        EXPECT_GE(SecondsSince(start), 1.5) << "waits for the other connection first";
        mirlSessionCommit(session);
        EXPECT_EQ(mirlBackup(), mirlErrBusy);
        EXPECT_EQ(ReadFile(backupFile()), backup);
    }
    EXPECT_EQ(mirlCloseSession(session), mirlOK);
}

TEST_F(SessionTest, FailedCommitIsReportedAndItsWritesDiscarded) {
    MakeMirlWithBackup();
    const std::string backup = ReadFile(backupFile());
    mirliSession* session = openMirl();
    ASSERT_EQ(mirlSetPayloadData(session, "{P}", 0, "INSTALLDIR", "/x"), mirlOK);
    {
        // The select makes the deferred transaction take a shared lock and hold it until the
        // rollback. That lock can coexist with the session's pending write, but not with the
        // exclusive lock a commit needs, so the write above succeeds and only the commit is busy.
        LockHolder reader(mirlFile(), "BEGIN; SELECT count(*) FROM qdx_meta;");
        EXPECT_EQ(mirlSessionCommit(session), mirlErrBusy);
        EXPECT_FALSE(sqlite3_get_autocommit(session->store->db)) << "the transaction stays open";
        EXPECT_EQ(ReadFile(backupFile()), backup);
        // The reader still holds its lock, so the close cannot commit either. It must report that,
        // since the pending write is dropped with the session: the count after the block is 0.
        EXPECT_EQ(mirlCloseSession(session), mirlErrBusy);
    }
    EXPECT_EQ(Rows(mirlFile(), "SELECT count(*) FROM payload_data"), std::vector<std::string>{"0"});
    EXPECT_EQ(ReadFile(backupFile()), backup);
}

TEST_F(SessionTest, VerifyIntegrityAndModificationTimes) {
    // With nothing created yet there is nothing to be inconsistent. At the end mirl.db alone is
    // deleted while the QDX files and the backup remain, and the same call has to report the
    // missing schema.
    EXPECT_EQ(mirlVerifyIntegrity(), mirlOK) << "neither file";
    time_t seconds = 0;
    EXPECT_EQ(mirlGetLastModTime(nullptr), mirlErrBadArgument);
    EXPECT_EQ(mirlGetLastModTime(&seconds), mirlErrNotFound);
    EXPECT_EQ(qdxGetLastModTime(&seconds), mirlErrNotFound);
    EXPECT_EQ(qdxCacheGetLastModTime(&seconds), mirlErrNotFound);

    MakeMirlWithBackup();
    TouchQdx();
    EXPECT_EQ(mirlVerifyIntegrity(), mirlOK);
    for (auto [get, file] : {std::make_pair(&mirlGetLastModTime, mirlFile()),
                             std::make_pair(&qdxGetLastModTime, qdxFile()),
                             std::make_pair(&qdxCacheGetLastModTime, cacheFile())}) {
        EXPECT_EQ(get(&seconds), mirlOK) << file;
        EXPECT_EQ(seconds, StatOf(file).st_mtime) << file;
    }
    ASSERT_EQ(::unlink(mirlFile().c_str()), 0);
    EXPECT_EQ(mirlVerifyIntegrity(), mirlErrNoSchema);
}

TEST_F(SessionTest, NullSessionsAreRefused) {
    EXPECT_EQ(mirlOpenSession(nullptr), mirlErrBadArgument);
    EXPECT_EQ(qdxOpenSession(nullptr), mirlErrBadArgument);
    EXPECT_EQ(mirlSessionCommit(nullptr), mirlErrBadArgument);
    EXPECT_EQ(mirlSessionRollback(nullptr), mirlErrBadArgument);
    EXPECT_EQ(mirlCloseSession(nullptr), mirlErrBadArgument);
    EXPECT_EQ(qdxCloseSession(nullptr), mirlErrBadArgument);
}

}  // namespace
