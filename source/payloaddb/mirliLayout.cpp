#include "mirliLayout.h"

#include <map>
#include <mutex>
#include <vector>

#include "MirliDataStore.h"
#include "mirlResult.h"
#include "mirlSchemas.h"

namespace {

// What a file's layout is checked by: each table with its columns, each "name type notnull pk" as
// the file declares it; and each index and trigger, by type and name, with the table it is on.
struct Layout {
    std::map<std::string, std::vector<std::string> > tables;
    std::map<std::string, std::string> others;  // "index NAME" or "trigger NAME": its table
};

std::string Text(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Runs sql on db and hands each row to take. False when it cannot be run to its end.
template <typename Take> bool EachRow(sqlite3* db, const char* sql, Take take) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) take(statement);
    sqlite3_finalize(statement);
    return step == SQLITE_DONE;
}

bool ReadLayout(sqlite3* db, Layout& layout) {
    layout = Layout();
    return EachRow(db,
                   "SELECT m.name, c.name, c.type, c.\"notnull\", c.pk FROM sqlite_master AS m, "
                   "pragma_table_info(m.name) AS c WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' "
                   "ESCAPE '\\' ORDER BY m.name, c.cid",
                   [&layout](sqlite3_stmt* row) {
                       layout.tables[Text(row, 0)].push_back(Text(row, 1) + " " + Text(row, 2) + " " +
                                                             Text(row, 3) + " " + Text(row, 4));
                   }) &&
           EachRow(db, "SELECT type, name, tbl_name FROM sqlite_master WHERE type IN ('index', 'trigger')",
                   [&layout](sqlite3_stmt* row) { layout.others[Text(row, 0) + " " + Text(row, 1)] = Text(row, 2); });
}

// The layout the Mirl schema list makes for version (1 to the newest), built once in memory.
const Layout* ExpectedLayout(int version) {
    static std::once_flag built;
    static std::vector<Layout> layouts;  // index version - 1; empty when it could not be built
    std::call_once(built, [] {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        for (int v = 1; ok && v <= kMirliNewestSchemaVersion && gMirlSchemas[v - 1] != nullptr; ++v) {
            for (const char* const* statement = gMirlSchemas[v - 1]; ok && *statement != nullptr; ++statement)
                ok = sqlite3_exec(db, *statement, nullptr, nullptr, nullptr) == SQLITE_OK;
            Layout layout;
            ok = ok && ReadLayout(db, layout);
            if (ok) layouts.push_back(layout);
        }
        sqlite3_close(db);
    });
    if (version < 1 || static_cast<std::size_t>(version) > layouts.size()) return nullptr;
    return &layouts[version - 1];
}

int StoredVersion(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    int version = 0;
    if (sqlite3_prepare_v2(db, "SELECT value FROM qdx_meta WHERE key = 'schema_version'", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = mirliLeadingNumber(Text(statement, 0).c_str());
    sqlite3_finalize(statement);
    return version;
}

}  // namespace

bool mirliHasMirlLayout(sqlite3* db, std::string* why) {
    const int version = StoredVersion(db);
    const bool newer = version > kMirliNewestSchemaVersion;
    const Layout* expected = ExpectedLayout(newer ? kMirliNewestSchemaVersion : version);
    Layout found;
    std::string reason;
    if (expected == nullptr) {
        reason = "no known schema version";
    } else if (!ReadLayout(db, found)) {
        reason = "its tables cannot be read";
    } else {
        for (const auto& table : expected->tables) {
            auto present = found.tables.find(table.first);
            if (present == found.tables.end()) {
                reason = "table " + table.first + " is missing";
                break;
            }
            if (present->second != table.second) {
                reason = "the columns of table " + table.first + " differ from its layout";
                break;
            }
        }
        // An index or a trigger of the layout that is gone leaves its table without the order or
        // the guard its writers count on; more of them a newer writer may have added.
        for (const auto& object : expected->others) {
            if (!reason.empty()) break;
            auto present = found.others.find(object.first);
            if (present == found.others.end() || present->second != object.second)
                reason = object.first + " of table " + object.second + " is missing";
        }
        if (reason.empty() && !newer && found.tables.size() != expected->tables.size())
            reason = "it holds tables its layout lacks";
    }
    if (reason.empty()) return true;
    if (why != nullptr) *why = reason;
    return false;
}

int mirliCheckMirl(sqlite3* db, std::string* why) {
    std::string answer;
    sqlite3_stmt* statement = nullptr;
    // The full check: the quick one reads every page, but takes an index that no longer holds its
    // table's rows for a whole one, and a row missing from an index is a row the queries that
    // search by its key do not find.
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) answer = Text(statement, 0);
    }
    if (rc != SQLITE_ROW) answer = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    int result = mirlOK;
    if (rc != SQLITE_ROW) {
        // The file could not be read whole: damaged (4, as SQLite's CORRUPT and NOTADB map), or
        // held by another connection past the busy timeout, which says nothing of its pages.
        result = mirliSQLiteErrorMap(rc);
        if (result == mirlOK) result = mirlErrIO;
    } else if (answer != "ok") {
        result = mirlErrIO;
    } else if (!mirliHasMirlLayout(db, &answer)) {
        answer = "not the Mirl layout: " + answer;
        result = mirlErrIO;
    }
    // The check gives one line per problem: the log takes them on one line.
    for (char& c : answer)
        if (c == '\n') c = ' ';
    if (result != mirlOK && why != nullptr) *why = answer;
    return result;
}
