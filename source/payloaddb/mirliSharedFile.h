// A database file that every user may write (the QDX cache) holds another user's SQL as much as
// root's: a view at a table's name runs when root reads it, a trigger when root writes, a computed
// column or a default whenever its table is read. Before SQLite is given such a file, its schema is
// checked from its bytes to be exactly its layout's; root's connection is then set to run nothing
// a schema defines, and checks once more what SQLite reads of the schema.
#pragma once

#include <string>
#include <vector>

#include <sqlite3.h>

#include "MirliDataStore.h"

// Sets the connection's defences for a file someone else wrote: views and triggers never run (a
// statement that would read a view fails), functions and virtual tables the file's schema names
// run only when SQLite knows them to be harmless, and the schema table cannot be written. False
// when SQLite refuses one of them; the file must then not be read.
bool mirliDistrustSchema(sqlite3* db);

// The longest text or blob, in bytes, a statement on such a file may make or read: every value of
// the layout is a short text, and a function given texts no longer than this ends within moments
// (the slowest, instr, compares about the square of it over four bytes).
constexpr int kMirliSharedValueMaxBytes = 128 * 1024;

// Sets SQLite's limits on the connection so that no single call on what the file holds runs long:
// a statement is stopped between its steps by the time bound, but a function runs to its end
// within one step. False when SQLite does not take them; the file must then not be read.
bool mirliBoundEachCall(sqlite3* db);

// 0 when image (the file's bytes) holds no schema at all, as a new file, or exactly the schema
// rows the schema list makes: the same objects, of the same types and names, each defined by the
// same text (so every column, default, collation and constraint is the list's own), and nothing
// beside them (no view, trigger, index or table more). The rows are read from the bytes without
// SQLite, so nothing of another user's schema is parsed, let alone run, before it passed. Otherwise
// 4 (the schema cannot be read) or 11 (it is not the layout's), with what stands where in *why,
// naming the file as fileName (another user's text in it as mirliForeignText). Fails closed: a check
// that cannot read what it checks refuses.
int mirliHoldsOnlyItsLayout(const std::vector<unsigned char>& image, mirliSchemaList schemas,
                            const std::string& fileName, std::string* why);

// The same check on the schema table as SQLite reads it on db (the image attached), followed by
// SQLite's own quick check of the file's pages and rows; once the image passed the check above,
// nothing it runs is another user's. 0, or 4 or 11 with *why as above.
int mirliSQLiteSeesItsLayout(sqlite3* db, mirliSchemaList schemas, const std::string& fileName, std::string* why);
