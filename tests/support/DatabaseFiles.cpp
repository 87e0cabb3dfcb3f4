/*
 * Changes SQLite files from outside the program under test, either through SQL or by writing raw
 * bytes over a page. RootPage turns a table or index name into a page number and page size, from
 * which the two damaging functions compute a file offset. Failures are reported through gtest: a
 * failed ASSERT leaves the helper at once, but not the test that called it. The constants at the
 * end are the text of scripts for a test to run, not run here.
 */
#include "DatabaseFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace testsupport {

void ExecSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates a file that does not exist, so a new database can be made this way too.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << file;
    char* message = nullptr;
    // Execution stops at the first statement that fails. Earlier ones stay in effect unless the
    // SQL opened a transaction around them.
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
    sqlite3_close(db);
}

namespace {

// The root page of the table or index name and the file's page size, read before the damage.
bool RootPage(const std::string& file, const std::string& name, long long& page, long long& pageSize) {
    sqlite3* db = nullptr;
    bool found = false;
    // Opened read-only so that a wrong path is a failure, not a new empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                                "WHERE name = ?";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            page = sqlite3_column_int64(statement, 0);
            pageSize = sqlite3_column_int64(statement, 1);
            // Page 1 is the root of sqlite_master itself, and views and triggers have root page 0,
            // so neither is accepted as a place to damage.
            found = page > 1 && pageSize > 0;
        }
        // The statement has to go first: sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return found;
}

}  // namespace

void DamageTableRoot(const std::string& file, const std::string& table) {
    long long page = 0;
    long long pageSize = 0;
    ASSERT_TRUE(RootPage(file, table, page, pageSize)) << table << " in " << file;
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << file;
    const std::string garbage(64, '\xff');
    // SQLite counts pages from 1: with pages of 4096 bytes, page 3 starts at byte 8192. The write
    // begins at the b-tree page header, where 0xff is no valid page type.
    EXPECT_EQ(::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>((page - 1) * pageSize)),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
}

void StaleKeyIndex(const std::string& file, const std::string& table, const std::string& insert) {
    // The name SQLite gives the index it makes for a table's first PRIMARY KEY or UNIQUE
    // constraint. A table whose only key is an INTEGER PRIMARY KEY has no such index, and the next
    // assertion stops the test.
    const std::string index = "sqlite_autoindex_" + table + "_1";
    long long page = 0;
    long long pageSize = 0;
    ASSERT_TRUE(RootPage(file, index, page, pageSize)) << index << " in " << file;
    const off_t at = static_cast<off_t>((page - 1) * pageSize);
    std::string before(static_cast<std::size_t>(pageSize), '\0');
    int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::pread(fd, &before[0], before.size(), at), static_cast<ssize_t>(before.size()));
    // A leaf page of an index: the whole index, before the row and after it.
    const unsigned char kIndexLeaf = 0x0a;
    ASSERT_EQ(static_cast<unsigned char>(before[0]), kIndexLeaf) << index << " takes more than one page";
    ExecSql(file, insert);
    std::string after(before.size(), '\0');
    ASSERT_EQ(::pread(fd, &after[0], after.size(), at), static_cast<ssize_t>(after.size()));
    // Checked again because the insert may have split a full page: the root would then point to
    // child pages, and the old bytes would no longer describe the whole index.
    ASSERT_EQ(static_cast<unsigned char>(after[0]), kIndexLeaf) << index << " takes more than one page";
    ASSERT_NE(before, after) << insert << " added nothing to " << index;
    // Only the index page goes back; the table's own page keeps the new row.
    EXPECT_EQ(::pwrite(fd, before.data(), before.size(), at), static_cast<ssize_t>(before.size()));
    ::close(fd);
}

// The record ends in the name, its length, a checksum and a fixed mark, because SQLite reads it
// backwards from the end of the journal. The checksum adds the name's bytes as signed values: "ab"
// gives 97 + 98 = 195, while a byte of 200 counts as -56.
const char* const kHotJournalPlant =
    "import struct, sys\n"
    "name = sys.argv[2].encode()\n"
    "ck = sum(b if b < 128 else b - 256 for b in name) & 0xffffffff\n"
    "open(sys.argv[1], 'wb').write(b'X' * 512 + struct.pack('>I', 0) + name + struct.pack('>I', len(name))\n"
    "                              + struct.pack('>I', ck) + bytes.fromhex('d9d505f920a163d7'))\n";

// The column is VIRTUAL, so its value is computed on reading and takes no room in the file. The
// large size is written into the stored schema only after the row is in. The comma in the replaced
// text matters: it keeps zeroblob(1000000) from being touched.
const char* const kCaseTrickCache =
    "CREATE TABLE Qdx_Meta ( key TEXT NOT NULL, value TEXT GENERATED ALWAYS AS (instr(zeroblob(1), "
    "zeroblob(1000000)||x'01')) VIRTUAL, PRIMARY KEY (key) );"
    "CREATE TABLE domain_data ( domain TEXT NOT NULL, subDomain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, "
    "PRIMARY KEY (domain, subDomain, key) );"
    "INSERT INTO Qdx_Meta(key) VALUES ('schema_version');"
    "PRAGMA writable_schema=1;"
    "UPDATE sqlite_master SET sql=replace(sql,'zeroblob(1),','zeroblob(200000000),') WHERE name='Qdx_Meta';";

// Needs a cache that already has qdx_meta. Each text is 43690 copies of one character, and chars
// lists 10921 characters with that one last, so ltrim makes about 43690 * 10921, or 477 million,
// comparisons per read.
const char* const kShadowedCheckCache =
    "CREATE TABLE pragma_table_xinfo (x); "
    "DROP TABLE qdx_meta; CREATE TABLE qdx_meta ( key TEXT NOT NULL, text TEXT, chars TEXT, value TEXT GENERATED "
    "ALWAYS AS (ltrim(text, chars)) VIRTUAL, PRIMARY KEY (key) ); "
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10921) "
    "INSERT INTO qdx_meta (key, text, chars) SELECT k, replace(hex(zeroblob(43690)), '00', char(2048 + 10921)), "
    "(SELECT group_concat(char(2048 + x), '') FROM c) FROM (SELECT 'schema_version' AS k UNION ALL SELECT "
    "'schema_compatibility_version');";

}  // namespace testsupport
