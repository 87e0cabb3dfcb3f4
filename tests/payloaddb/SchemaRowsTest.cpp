// The schema rows read from a file's bytes are the rows SQLite itself reads from the schema table:
// across pages, through overflow pages, in any page size; and bytes that are no such table are
// refused, never read past.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "mirliSchemaRows.h"

namespace {

std::vector<unsigned char> ImageOf(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
    std::vector<unsigned char> image(bytes, bytes + size);
    sqlite3_free(bytes);
    sqlite3_close(db);
    return image;
}

// The rows as SQLite reads them from image, each "type|name|table|rootpage is zero|sql".
std::vector<std::string> SQLiteRows(const std::vector<unsigned char>& image) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    unsigned char* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
    std::copy(image.begin(), image.end(), copy);
    sqlite3_deserialize(db, "main", copy, image.size(), image.size(), SQLITE_DESERIALIZE_FREEONCLOSE);
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, rootpage = 0, coalesce(sql, '<null>') FROM sqlite_master", -1,
                       &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < 5; ++column)
            row += std::string(column ? "|" : "") +
                   std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

std::vector<std::string> OwnRows(const std::vector<unsigned char>& image, std::string* why) {
    std::vector<mirliSchemaRow> rows;
    std::vector<std::string> out;
    if (!mirliReadSchemaRows(image, 1 << 20, 100000, &rows, why)) return {"refused"};
    for (const mirliSchemaRow& row : rows)
        out.push_back(row.type + "|" + row.name + "|" + row.table + "|" + (row.rootPage == 0 ? "1" : "0") + "|" +
                      (row.sqlNull ? "<null>" : row.sql));
    return out;
}

TEST(SchemaRows, AreTheRowsSQLiteReads) {
    std::string many;
    for (int table = 0; table < 120; ++table)
        many += "CREATE TABLE t" + std::to_string(table) + " (a PRIMARY KEY, b UNIQUE); CREATE VIEW v" +
                std::to_string(table) + " AS SELECT '" + std::string(table * 37 % 9000, 'x') + "';";
    const struct {
        const char* what;
        std::string sql;
    } cases[] = {
        {"a schema on page 1", "CREATE TABLE qdx_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key));"},
        {"a schema over many pages, with rows on overflow pages", many},
        {"pages of 512 bytes", "PRAGMA page_size = 512; VACUUM; " + many},
        {"pages of 65536 bytes, a trigger and an index",
         "PRAGMA page_size = 65536; VACUUM; CREATE TABLE t (x); CREATE INDEX i ON t (x); CREATE TRIGGER g AFTER "
         "INSERT ON t BEGIN SELECT 1; END; CREATE VIEW v AS SELECT '" + std::string(200000, 'y') + "';"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> image = ImageOf(c.sql);
        std::string why;
        EXPECT_EQ(OwnRows(image, &why), SQLiteRows(image)) << c.what << ": " << why;
    }
}

// SQLite's b-tree reads the payload size that begins a cell with seven bits of every byte, a ninth
// included, where the file format's integers take all eight bits of a ninth byte. A size written in
// nine bytes whose ninth has its high bit set is read as SQLite reads it: here SQLite takes the row
// as the 480 bytes on its page, and the file format's reading would take 992 bytes, overflowing into
// page 3 at the 103rd byte, where the row's text holds the four bytes of that page's number.
TEST(SchemaRows, APayloadSizeWrittenInNineBytesIsTheSizeSQLiteReads) {
    const std::size_t pageSize = 1024;
    std::vector<unsigned char> image = ImageOf("PRAGMA page_size = 1024; CREATE TABLE t (x);");
    ASSERT_EQ(image.size(), 2 * pageSize);
    // The row ('table', 't', 't', 2, sql): a header of 7 bytes, then 8 bytes before the text.
    const std::size_t textAt = 15;
    const std::size_t keptOnPage = (pageSize - 12) * 32 / 255 - 23;  // of a row that overflows
    std::string sql = "CREATE TABLE t (x)";
    sql += std::string(keptOnPage - textAt - sql.size(), ' ') + std::string("\0\0\0\3", 4);
    sql += std::string(465 - sql.size(), 'z');
    const unsigned char header[] = {7, 23, 15, 15, 1, 0x87, 0x2f};  // 0x87 0x2f: text of 465 bytes
    std::vector<unsigned char> row(header, header + sizeof header);
    for (const char* field : {"table", "t", "t"}) row.insert(row.end(), field, field + std::strlen(field));
    row.push_back(2);
    row.insert(row.end(), sql.begin(), sql.end());
    ASSERT_EQ(row.size(), 480u);
    // 3 in the eighth group of seven bits and 0xe0 in the ninth byte: 3 * 128 + 0x60 = 480 to
    // SQLite, 3 * 256 + 0xe0 = 992 to a reader of all eight bits. Then the row id, 1.
    std::vector<unsigned char> cell = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x83, 0xe0, 1};
    cell.insert(cell.end(), row.begin(), row.end());
    // The cell alone on page 1, at the page's end; the page's header and its one pointer say so.
    const unsigned char at[2] = {static_cast<unsigned char>((pageSize - cell.size()) >> 8),
                                 static_cast<unsigned char>((pageSize - cell.size()) & 0xff)};
    std::copy(cell.begin(), cell.end(), image.begin() + (pageSize - cell.size()));
    const unsigned char pageHeader[] = {0x0d, 0, 0, 0, 1, at[0], at[1], 0, at[0], at[1]};
    std::copy(pageHeader, pageHeader + sizeof pageHeader, image.begin() + 100);
    // Page 3 holds another ending of the text, for a reader that would go on there.
    std::vector<unsigned char> overflow(pageSize, 'r');
    std::fill(overflow.begin(), overflow.begin() + 4, 0);
    image.insert(image.end(), overflow.begin(), overflow.end());

    const std::vector<std::string> sqliteRows = SQLiteRows(image);
    ASSERT_EQ(sqliteRows, std::vector<std::string>{"table|t|t|0|" + sql});
    std::string why;
    EXPECT_EQ(OwnRows(image, &why), sqliteRows) << why;
}

TEST(SchemaRows, BytesThatAreNoSchemaTableAreRefused) {
    const std::vector<unsigned char> good = ImageOf(
        "CREATE TABLE t (x); CREATE VIEW v AS SELECT '" + std::string(10000, 'z') + "';");
    auto changed = [&](std::size_t at, unsigned char value) {
        std::vector<unsigned char> image = good;
        image[at] = value;
        return image;
    };
    const struct {
        const char* what;
        std::vector<unsigned char> image;
        std::string why;
    } cases[] = {
        {"no database", std::vector<unsigned char>(4096, 'x'), "it is no SQLite database"},
        {"cut within its first page", std::vector<unsigned char>(good.begin(), good.begin() + 1000),
         "its schema table names page 1, which it lacks"},
        {"a page size SQLite never makes", changed(17, 0x10), "its page size is none SQLite makes"},
        {"text in UTF-16", changed(59, 2), "its text is not in UTF-8"},
        {"page 1 of another kind", changed(100, 0x0a), "its schema table holds a page of another kind"},
        {"a cell count past the page", changed(103, 0xff), "a page of its schema table overflows"},
        // The view's row goes on in page 3, the table's root being page 2.
        {"an overflow chain into the file's end",
         [&] {
             std::vector<unsigned char> image = good;
             for (std::size_t at = 4096 * 2; at < 4096 * 2 + 4; ++at) image[at] = 0x7f;
             return image;
         }(),
         "a row of its schema table goes on in a page it lacks or met before"},
    };
    for (const auto& c : cases) {
        std::vector<mirliSchemaRow> rows;
        std::string why;
        EXPECT_FALSE(mirliReadSchemaRows(c.image, 1 << 20, 1000, &rows, &why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_TRUE(rows.empty()) << c.what;
    }
    std::vector<mirliSchemaRow> rows;
    std::string why;
    EXPECT_FALSE(mirliReadSchemaRows(good, 1000, 1000, &rows, &why));
    EXPECT_EQ(why, "its schema table holds a row longer than any of its layout");
    EXPECT_FALSE(mirliReadSchemaRows(good, 1 << 20, 1, &rows, &why));
    EXPECT_EQ(why, "its schema table holds more rows than its layout");
}

}  // namespace
