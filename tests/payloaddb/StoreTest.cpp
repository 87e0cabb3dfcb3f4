/*
 * Drives MirliDataStore against real SQLite files in a temporary folder and checks what callers
 * may rely on: result codes, output pointers, transaction state and the bytes left on disk.
 * Constructing a store opens or creates the file and brings it up to its schema list, so a test
 * reads status before it runs queries. Changes made through the store stay in one open transaction
 * until commit or rollback. What reached the file is checked from outside the store, by path,
 * through Rows and ReadFile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A store on a folder of its own (no base folder, no backups), with small schema lists where
// the test needs them.
class StoreTest : public ::testing::Test {
protected:
    // Must name the same file as the "test.db" the tests pass to the store, or the checks by path
    // would look at another file.
    std::string file() const { return mDir.path() + "/test.db"; }
    testsupport::TempDir mDir{"payloaddb-store"};
};

// Statements run in order up to the closing nullptr: the table has to exist before its rows go in.
// The value column is TEXT, so the number 1 is stored as the text '1'.
const char* const kOneTableV1[] = {
    "CREATE TABLE qdx_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );",
    "CREATE TABLE t ( k TEXT, v TEXT );",
    "INSERT INTO qdx_meta (key, value) VALUES ('schema_version', 1);",
    "INSERT INTO qdx_meta (key, value) VALUES ('schema_compatibility_version', 1);", nullptr};
// The version row is raised before the statement that fails, so a load that was not undone would
// leave the file claiming version 2.
const char* const kFailingV2[] = {
    "UPDATE qdx_meta SET value = 2 WHERE key = 'schema_version';",
    "CREATE TABLE t ( k TEXT );",  // already there: version 2 cannot load
    nullptr};
// A version is its position counted from one: kOneTableV1 is version 1, and the nullptr after it
// means there is no version 2.
const char* const* const kOneTable[] = {kOneTableV1, nullptr};
const char* const* const kOneTableFailingUpgrade[] = {kOneTableV1, kFailingV2, nullptr};

TEST_F(StoreTest, NewFilesReachTheNewestVersionOfTheirList) {
    struct Case {
        mirliSchemaList schemas;
        const char* version;
    } cases[] = {{gMirlSchemas, "2"}, {gQdxSchemas, "1"}, {gHbSchemas, "1"}};
    for (const Case& c : cases) {
        ::unlink(file().c_str());
        {
            MirliDataStore store(mDir.path(), "test.db", c.schemas, false);
            ASSERT_EQ(store.status, mirlOK);
        }
        // Sorted by key, the compatibility row comes first. It stays at 1 even for the list that
        // reaches schema version 2: the two numbers move separately.
        EXPECT_EQ(Rows(file(), "SELECT key, value FROM qdx_meta ORDER BY key"),
                  (std::vector<std::string>{"schema_compatibility_version|1",
                                            std::string("schema_version|") + c.version}));
    }
}

TEST_F(StoreTest, QueryShapesAndOwnership) {
    MirliDataStore store(mDir.path(), "test.db", kOneTable, false);
    ASSERT_EQ(store.status, mirlOK);
    // Neither insert is committed; the reads below see the rows because they use the same
    // connection.
    ASSERT_EQ(store.queryNR("INSERT INTO t (k, v) VALUES ('%q', '%q')", "a", "1"), mirlOK);
    ASSERT_EQ(store.queryNR("INSERT INTO t (k, v) VALUES ('%q', NULL)", "b"), mirlOK);

    const char* value = nullptr;
    EXPECT_EQ(store.querySingle(&value, "SELECT v FROM t WHERE k = '%q'", "a"), mirlOK);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(store.querySingle(&value, "SELECT v FROM t WHERE k = '%q'", "b"), mirlOK);
    EXPECT_STREQ(value, "") << "an SQL NULL reads as the empty text";
    // No row gives a null pointer, while a NULL value and a failed prepare both give the empty
    // text, so only the result code tells these outcomes apart.
    EXPECT_EQ(store.querySingle(&value, "SELECT v FROM t WHERE k = '%q'", "zz"), mirlErrNotFound);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(store.querySingle(&value, "SELECT v FROM missing_table"), mirlErrDatabase);
    EXPECT_STREQ(value, "") << "a statement that cannot be prepared leaves the empty text";
    EXPECT_EQ(store.querySingle(nullptr, "SELECT 1"), mirlErrBadArgument);

    const char** list = nullptr;
    // Rows are laid out flat, column after column: two rows of two columns fill entries 0 to 3. A
    // NULL value looks like the null that starts the empty list, so a null entry alone does not
    // prove the end.
    EXPECT_EQ(store.queryList(&list, "SELECT k, v FROM t ORDER BY k"), mirlOK);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "1");
    EXPECT_STREQ(list[2], "b");
    EXPECT_EQ(list[3], nullptr) << "an SQL NULL is a null entry";
    // With no rows the list is the shared empty one, not a null pointer, so reading its first
    // entry is still valid.
    EXPECT_EQ(store.queryList(&list, "SELECT k FROM t WHERE k = 'zz'"), mirlErrNotFound);
    EXPECT_EQ(list, MirliDataStore::emptyList());
    EXPECT_EQ(list[0], nullptr);

    // A format that does not fit its arguments never reaches the formatter.
    EXPECT_EQ(store.queryNR("DELETE FROM t WHERE k = %q", "a"), mirlErrNoMemory);
    // An int stands where %q takes a string; formatting it would treat 3 as an address.
    EXPECT_EQ(store.queryList(&list, "SELECT k FROM t WHERE k = '%q'", 3), mirlErrNoMemory);
    EXPECT_EQ(list, MirliDataStore::emptyList());
}

TEST_F(StoreTest, FirstWriteOpensOneTransactionUntilCommit) {
    MirliDataStore store(mDir.path(), "test.db", kOneTable, false);
    ASSERT_EQ(store.status, mirlOK);
    const char* value = nullptr;
    store.querySingle(&value, "SELECT count(*) FROM t");
    // SQLite's autocommit flag is nonzero exactly while no transaction is open.
    EXPECT_TRUE(sqlite3_get_autocommit(store.db)) << "a SELECT never begins a transaction";
    EXPECT_EQ(store.commit(), mirlOK) << "commit without a transaction";

    ASSERT_EQ(store.queryNR("INSERT INTO t (k) VALUES ('%q')", "x"), mirlOK);
    EXPECT_FALSE(sqlite3_get_autocommit(store.db));
    // SQLite refuses a BEGIN inside a transaction, so this succeeds only if the one opened by the
    // INSERT is reused.
    ASSERT_EQ(store.queryNR("UPDATE t SET v = '%q'", "y"), mirlOK) << "joins, no second BEGIN";
    EXPECT_EQ(Rows(file(), "SELECT count(*) FROM t"), std::vector<std::string>{"0"})
        << "nothing is visible before the commit";
    EXPECT_EQ(store.commit(), mirlOK);
    EXPECT_TRUE(sqlite3_get_autocommit(store.db));
    EXPECT_EQ(Rows(file(), "SELECT k, v FROM t"), std::vector<std::string>{"x|y"});

    // The earlier commit ended the transaction, so this DELETE opens a new one, and the rollback
    // brings the single row back.
    ASSERT_EQ(store.queryNR("DELETE FROM t"), mirlOK);
    EXPECT_EQ(store.rollback(), mirlOK);
    EXPECT_EQ(Rows(file(), "SELECT count(*) FROM t"), std::vector<std::string>{"1"});
}

// After a close, status is 1 although dbClose returned mirlOK. Reads then answer not found and
// writes answer failed, while commit and a second close still succeed.
TEST_F(StoreTest, ClosedStoreAnswersFromItsStatus) {
    MirliDataStore store(mDir.path(), "test.db", kOneTable, false);
    ASSERT_EQ(store.dbClose(), mirlOK);
    EXPECT_EQ(store.status, 1);
    const char* value = nullptr;
    const char** list = nullptr;
    EXPECT_EQ(store.querySingle(&value, "SELECT k FROM t"), mirlErrNotFound);
    EXPECT_EQ(store.queryList(&list, "SELECT k FROM t"), mirlErrNotFound);
    EXPECT_EQ(store.queryNR("DELETE FROM t"), mirlErrFailed);
    EXPECT_EQ(store.loadSchema(1), mirlErrFailed);
    EXPECT_EQ(store.commit(), mirlOK);
    EXPECT_EQ(store.dbClose(), mirlOK);
}

TEST_F(StoreTest, LoadSchemaRefusesVersionsTheListLacks) {
    MirliDataStore store(mDir.path(), "test.db", kOneTable, false);
    ASSERT_EQ(store.status, mirlOK);
    EXPECT_EQ(store.loadSchema(0), mirlErrBadArgument);
    EXPECT_EQ(store.loadSchema(2), mirlErrNoSchema);
    // The constructor already loaded version 1, so its first CREATE TABLE fails.
    EXPECT_EQ(store.loadSchema(1), mirlErrFailed) << "its tables exist already";
    EXPECT_TRUE(sqlite3_get_autocommit(store.db)) << "the failed version was rolled back";
}

TEST_F(StoreTest, FailedUpgradeKeepsTheFileAtItsVersion) {
    { MirliDataStore created(mDir.path(), "test.db", kOneTable, false); }
    MirliDataStore store(mDir.path(), "test.db", kOneTableFailingUpgrade, false);
    // A failed upgrade does not fail the open: the store stays usable at version 1.
    EXPECT_EQ(store.status, mirlOK);
    EXPECT_EQ(Rows(file(), "SELECT value FROM qdx_meta WHERE key = 'schema_version'"),
              std::vector<std::string>{"1"});
}

// The list of gMirlSchemas ends at version 2, so a stored compatibility version of 2 still opens
// and 3 is refused.
TEST_F(StoreTest, StoredVersionRowsDecideTheOpen) {
    struct Case {
        const char* change;
        int result;
    } cases[] = {
        {"UPDATE qdx_meta SET value = '3' WHERE key = 'schema_compatibility_version'",
         mirlErrIncompatible},
        {"UPDATE qdx_meta SET value = '2' WHERE key = 'schema_compatibility_version'", mirlOK},
        {"DELETE FROM qdx_meta WHERE key = 'schema_compatibility_version'", mirlErrNotFound},
    };
    for (const Case& c : cases) {
        ::unlink(file().c_str());
        { MirliDataStore created(mDir.path(), "test.db", gMirlSchemas, false); }
        ExecSql(file(), c.change);
        // Taken after the change and before the open, so a difference can only come from the
        // store.
        const std::string before = ReadFile(file());
        MirliDataStore store(mDir.path(), "test.db", gMirlSchemas, false);
        EXPECT_EQ(store.status, c.result) << c.change;
        EXPECT_EQ(store.db == nullptr, c.result != mirlOK);
        EXPECT_EQ(ReadFile(file()), before) << "the file is not modified: " << c.change;
    }
}

TEST_F(StoreTest, SomethingOtherThanAFileAtThePath) {
    // Puts a directory where the database file should be.
    testsupport::MakeDirs(file());
    MirliDataStore store(mDir.path(), "test.db", kOneTable, false);
    EXPECT_EQ(store.status, mirlErrFailed);
}

TEST_F(StoreTest, UnreadableFilesFailTheOpenAndStayAsTheyWere) {
    // A good file to cut short: several pages, so that its first page survives the cut.
    { MirliDataStore created(mDir.path(), "test.db", gMirlSchemas, false); }
    const std::string good = ReadFile(file());
    // More than two blocks of 4096 bytes, so the cut to 4096 below really loses content.
    ASSERT_GT(good.size(), 8192u);
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 3);
    std::string corruptSchema = good;
    // Starts at 100 to keep SQLite's 100-byte file header: the file still passes for a database,
    // but the schema behind the header is unreadable.
    for (size_t i = 100; i < 4096; ++i) corruptSchema[i] = '\x5a';

    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        {"garbage", garbage},
        {"truncated", good.substr(0, 4096)},
        {"corrupt first page", corruptSchema},
    };
    for (const Case& c : cases) {
        WriteFile(file(), c.contents);
        MirliDataStore store(mDir.path(), "test.db", gMirlSchemas, false);
        EXPECT_EQ(store.status, mirlErrIO) << c.name;
        EXPECT_EQ(store.db, nullptr) << c.name;
        EXPECT_EQ(ReadFile(file()), c.contents) << c.name;
        EXPECT_FALSE(mirliPathExists(file() + "-journal")) << c.name;
    }
}

TEST_F(StoreTest, EmptyFileIsANewDatabase) {
    // SQLite takes a file of zero bytes as an empty database, so the schema is loaded as for a new
    // file.
    WriteFile(file(), "");
    MirliDataStore store(mDir.path(), "test.db", gMirlSchemas, false);
    EXPECT_EQ(store.status, mirlOK);
    EXPECT_EQ(Rows(file(), "SELECT value FROM qdx_meta WHERE key = 'schema_version'"),
              std::vector<std::string>{"2"});
}

TEST_F(StoreTest, NewFilesUseTheClassicRollbackJournal) {
    { MirliDataStore created(mDir.path(), "test.db", gMirlSchemas, false); }
    const std::string header = ReadFile(file()).substr(0, 20);
    // The length is given because the 16th byte is a NUL, at which a plain literal would end.
    EXPECT_EQ(header.substr(0, 16), std::string("SQLite format 3\0", 16));
    // Bytes 18 and 19 of the header are 1 for a rollback journal and 2 for WAL.
    EXPECT_EQ(header[18], 1) << "write version: no WAL";
    EXPECT_EQ(header[19], 1) << "read version: no WAL";
    EXPECT_EQ(Rows(file(), "PRAGMA foreign_keys"), std::vector<std::string>{"0"});
}

}  // namespace
