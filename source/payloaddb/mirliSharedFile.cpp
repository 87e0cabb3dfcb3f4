#include "mirliSharedFile.h"

#include "mirliForeignText.h"
#include "mirliSchemaRows.h"
#include "mirlResult.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

typedef std::vector<std::string> Row;
typedef std::vector<mirliSchemaRow> Layout;

// The longest schema row and the most rows a file is read for: far more than the layout's, and
// little enough that a schema of a million objects is refused at once.
const std::size_t kMaxSchemaRowBytes = 64 * 1024;
const std::size_t kMaxSchemaRows = 64;

// A name as SQLite tells names of tables, triggers and the like (and the types of the schema
// table's rows) apart: without regard to the case of ASCII letters (and only of those).
std::string NameKey(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The rows of sql on db. False when it cannot be run to its end.
bool ReadRows(sqlite3* db, const char* sql, std::vector<Row>* rows) {
    rows->clear();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        Row row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
        rows->push_back(row);
    }
    sqlite3_finalize(statement);
    return step == SQLITE_DONE;
}

// The layout every version of schemas makes together, built once per list in memory and read back
// as the file's rows are read; null when it cannot be built.
const Layout* ExpectedLayout(mirliSchemaList schemas) {
    static std::mutex mutex;
    static std::map<mirliSchemaList, std::unique_ptr<Layout> > built;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = built.find(schemas);
    if (found != built.end()) return found->second.get();
    std::unique_ptr<Layout> layout(new Layout);
    sqlite3* db = nullptr;
    bool ok = schemas != nullptr && sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    for (int version = 0; ok && schemas[version] != nullptr; ++version)
        for (const char* const* statement = schemas[version]; ok && *statement != nullptr; ++statement)
            ok = sqlite3_exec(db, *statement, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_int64 size = 0;
    unsigned char* bytes = ok ? sqlite3_serialize(db, "main", &size, 0) : nullptr;
    std::string why;
    ok = bytes != nullptr &&
         mirliReadSchemaRows(std::vector<unsigned char>(bytes, bytes + size), kMaxSchemaRowBytes, kMaxSchemaRows,
                             layout.get(), &why) &&
         !layout->empty();
    sqlite3_free(bytes);
    sqlite3_close(db);
    if (!ok) layout.reset();
    return (built[schemas] = std::move(layout)).get();
}

bool SameRow(const mirliSchemaRow& a, const mirliSchemaRow& b) {
    return a.type == b.type && a.name == b.name && a.table == b.table && (a.rootPage == 0) == (b.rootPage == 0) &&
           a.sqlNull == b.sqlNull && a.sql == b.sql;
}

// Why row, which is none of the layout's rows, is not the layout's.
std::string Stranger(const mirliSchemaRow& row, const Layout& expected, const std::string& fileName) {
    const std::string type = NameKey(row.type);
    const std::string name = mirliForeignText(row.name);
    for (const mirliSchemaRow& ours : expected) {
        if (NameKey(ours.name) != NameKey(row.name)) continue;
        if (type != ours.type)
            return fileName + " holds a " + mirliForeignText(row.type) + " named " + name + ", where its layout has a " +
                   ours.type;
        if (type == "table" && (row.rootPage == 0 || row.sql.compare(0, 13, "CREATE TABLE ") != 0))
            return fileName + " holds a virtual table named " + name + ", where its layout has a plain table";
        return "the definition of " + type + " " + name + " in " + fileName + " differs from its layout";
    }
    if (type == "trigger")
        return fileName + " holds the trigger " + name + " on " + mirliForeignText(row.table) +
               ", which its layout has not";
    return fileName + " holds a " + mirliForeignText(row.type) + " named " + name + ", which its layout has not";
}

// 0 when found is empty or exactly the rows of expected (in any order); otherwise 11 and *why.
int Compare(const Layout& found, const Layout& expected, const std::string& fileName, std::string* why) {
    if (found.empty()) return mirlOK;
    std::vector<bool> matched(expected.size(), false);
    for (const mirliSchemaRow& row : found) {
        std::size_t at = 0;
        while (at < expected.size() && (matched[at] || !SameRow(row, expected[at]))) ++at;
        if (at == expected.size()) {
            *why = Stranger(row, expected, fileName);
            return mirlErrPermission;
        }
        matched[at] = true;
    }
    for (std::size_t at = 0; at < expected.size(); ++at) {
        if (matched[at]) continue;
        *why = fileName + " lacks the " + expected[at].type + " " + expected[at].name + " of its layout";
        return mirlErrPermission;
    }
    return mirlOK;
}

}  // namespace

bool mirliDistrustSchema(sqlite3* db) {
    struct Setting {
        int option;
        int value;
    } const settings[] = {
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
    };
    for (const Setting& setting : settings) {
        int now = -1;
        if (sqlite3_db_config(db, setting.option, setting.value, &now) != SQLITE_OK || now != setting.value)
            return false;
    }
    return true;
}

bool mirliBoundEachCall(sqlite3* db) {
    struct Limit {
        int id;
        int value;
    } const limits[] = {
        {SQLITE_LIMIT_LENGTH, kMirliSharedValueMaxBytes},
        // A statement of the library quotes a value into its text.
        {SQLITE_LIMIT_SQL_LENGTH, 2 * kMirliSharedValueMaxBytes + 4096},
        {SQLITE_LIMIT_COLUMN, 100},
        {SQLITE_LIMIT_EXPR_DEPTH, 50},
        {SQLITE_LIMIT_COMPOUND_SELECT, 4},
        {SQLITE_LIMIT_VDBE_OP, 25000},
        {SQLITE_LIMIT_FUNCTION_ARG, 8},
        {SQLITE_LIMIT_ATTACHED, 0},
        {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 64},
        {SQLITE_LIMIT_VARIABLE_NUMBER, 8},
        {SQLITE_LIMIT_TRIGGER_DEPTH, 1},
        {SQLITE_LIMIT_WORKER_THREADS, 0},
    };
    for (const Limit& limit : limits) {
        (void)sqlite3_limit(db, limit.id, limit.value);
        if (sqlite3_limit(db, limit.id, -1) > limit.value) return false;
    }
    return true;
}

int mirliHoldsOnlyItsLayout(const std::vector<unsigned char>& image, mirliSchemaList schemas,
                            const std::string& fileName, std::string* why) {
    const Layout* expected = ExpectedLayout(schemas);
    if (expected == nullptr) {
        *why = "the layout " + fileName + " is checked against cannot be built";
        return mirlErrFailed;
    }
    Layout found;
    std::string reason;
    if (!mirliReadSchemaRows(image, kMaxSchemaRowBytes, kMaxSchemaRows, &found, &reason)) {
        *why = "the schema of " + fileName + " cannot be read: " + reason;
        return reason.find("layout") != std::string::npos ? mirlErrPermission : mirlErrIO;
    }
    return Compare(found, *expected, fileName, why);
}

int mirliSQLiteSeesItsLayout(sqlite3* db, mirliSchemaList schemas, const std::string& fileName, std::string* why) {
    const Layout* expected = ExpectedLayout(schemas);
    if (expected == nullptr) {
        *why = "the layout " + fileName + " is checked against cannot be built";
        return mirlErrFailed;
    }
    // The schema table is named by its old name, which no object of the file can take.
    std::vector<Row> rows;
    if (!ReadRows(db, "SELECT type, name, tbl_name, rootpage, sql IS NULL, sql FROM main.sqlite_master", &rows)) {
        *why = "the schema of " + fileName + " cannot be read: " + mirliForeignText(sqlite3_errmsg(db));
        return mirlErrIO;
    }
    Layout found;
    for (const Row& row : rows) {
        mirliSchemaRow object;
        object.type = row[0];
        object.name = row[1];
        object.table = row[2];
        object.rootPage = std::strtoll(row[3].c_str(), nullptr, 10);
        object.sqlNull = row[4] == "1";
        object.sql = row[5];
        found.push_back(object);
    }
    if (int compared = Compare(found, *expected, fileName, why)) return compared;
    if (!ReadRows(db, "PRAGMA main.quick_check(1)", &rows) || rows.size() != 1 || rows[0].size() != 1 ||
        rows[0][0] != "ok") {
        *why = fileName + " is damaged: " +
               mirliForeignText(!rows.empty() && !rows[0].empty() ? rows[0][0] : sqlite3_errmsg(db));
        return mirlErrIO;
    }
    return mirlOK;
}
