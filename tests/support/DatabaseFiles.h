// Database files as a test changes them behind the program's back: statements run through a
// connection of the test's own, and the damage a failing disk or a stray write leaves.
#pragma once

#include <string>

namespace testsupport {

// Runs statements on the file through a connection of the test's own; fails the test on error.
void ExecSql(const std::string& file, const std::string& sql);

// Overwrites the first 64 bytes of the root page of table with 0xff, keeping the file's size
// and every other page: the header and the schema still read, the table does not.
void DamageTableRoot(const std::string& file, const std::string& table);

// Runs insert (a statement that adds one row to table) and then puts the page of the table's key
// index back as it was: the index no longer holds the new row, while every page stays whole, so
// SQLite's quick check passes and its integrity check does not. The index must fit one page.
void StaleKeyIndex(const std::string& file, const std::string& table, const std::string& insert);

// What another user can leave in the shared cache folder, as the tests plant it as user 65534.
// A python program writing, at argv[1], a journal SQLite takes for hot (its first bytes are not
// zero), of no pages, naming argv[2] as its super-journal: SQLite deletes that file once no
// journal it lists is hot.
extern const char* const kHotJournalPlant;
// Statements that make a new cache.db whose version table is named Qdx_Meta, which SQLite reads
// for qdx_meta, and whose value is one call over 200 MB that would run for hours.
extern const char* const kCaseTrickCache;
// Statements on a cache of root's that add a table named as the function the cache's check once
// read columns through (so that the read failed), and make the version table's value a computed
// column whose every read takes seconds.
extern const char* const kShadowedCheckCache;

}  // namespace testsupport
