#include "mirliSharedFile.h"

#include "mirliForeignText.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

typedef std::vector<std::string> Row;

// A name as SQLite tells names of tables, triggers and the like apart: without regard to the case
// of ASCII letters (and only of those).
std::string NameKey(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// A file's layout: each table's columns as table_xinfo gives them, and its triggers; both keyed by
// NameKey of their names.
struct Layout {
    std::map<std::string, std::vector<std::string> > tables;
    std::set<std::string> triggers;  // name key and statement
};

// The rows of sql on db, argument bound to its one parameter when given. False when it cannot be
// run to its end.
bool ReadRows(sqlite3* db, const char* sql, const std::string* argument, std::vector<Row>* rows) {
    rows->clear();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    if (argument != nullptr) sqlite3_bind_text(statement, 1, argument->c_str(), -1, SQLITE_TRANSIENT);
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        Row row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
        }
        rows->push_back(row);
    }
    sqlite3_finalize(statement);
    return step == SQLITE_DONE;
}

// What the file holds under its names: type, name, table and statement. The schema table is named
// by its old name, which no object of the file can take; its new name a planted object could.
const char kObjects[] = "SELECT type, name, tbl_name, rootpage, sql FROM main.sqlite_master";

bool ReadColumns(sqlite3* db, const std::string& table, std::vector<std::string>* columns) {
    std::vector<Row> rows;
    if (!ReadRows(db, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1, 'main')",
                  &table, &rows))
        return false;
    columns->clear();
    for (const Row& row : rows) {
        std::string column;
        for (const std::string& field : row) column += field + " ";
        columns->push_back(column);
    }
    return true;
}

// The layout every version of schemas makes together, built once per list in memory.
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
    std::vector<Row> objects;
    ok = ok && ReadRows(db, kObjects, nullptr, &objects);
    for (const Row& object : objects) {
        if (!ok) break;
        if (object[0] == "trigger") layout->triggers.insert(NameKey(object[1]) + "\n" + object[4]);
        if (object[0] == "table") ok = ReadColumns(db, object[1], &layout->tables[NameKey(object[1])]);
    }
    sqlite3_close(db);
    if (!ok) layout.reset();
    return (built[schemas] = std::move(layout)).get();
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

bool mirliHoldsOnlyItsLayout(sqlite3* db, mirliSchemaList schemas, const std::string& fileName,
                             std::string* why) {
    const Layout* expected = ExpectedLayout(schemas);
    if (expected == nullptr) {
        *why = "the layout " + fileName + " is checked against cannot be built";
        return false;
    }
    std::vector<Row> objects;
    if (!ReadRows(db, kObjects, nullptr, &objects)) return true;
    for (const Row& object : objects) {
        const std::string& type = object[0];
        const std::string name = mirliForeignText(object[1]);
        if (type == "trigger" && expected->triggers.count(NameKey(object[1]) + "\n" + object[4]) == 0) {
            *why = fileName + " holds the trigger " + name + " on " + mirliForeignText(object[2]) +
                   ", which its layout has not";
            return false;
        }
        auto table = expected->tables.find(NameKey(object[1]));
        if (table == expected->tables.end()) continue;
        if (type != "table") {
            *why = fileName + " holds a " + mirliForeignText(type) + " named " + name + ", where its layout has a table";
            return false;
        }
        if (object[3] == "0" || object[4].compare(0, 13, "CREATE TABLE ") != 0) {
            *why = fileName + " holds a virtual table named " + name + ", where its layout has a plain table";
            return false;
        }
        std::vector<std::string> columns;
        if (!ReadColumns(db, object[1], &columns)) return true;
        if (columns != table->second) {
            *why = "the columns of table " + name + " in " + fileName + " differ from its layout";
            return false;
        }
    }
    return true;
}
