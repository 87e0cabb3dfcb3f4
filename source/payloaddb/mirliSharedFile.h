// A database file that every user may write (the QDX cache) holds another user's SQL as much as
// root's: a view at a table's name runs when root reads it, a trigger when root writes. Before
// root's connection reads anything of such a file, it is set to run nothing the file's schema
// defines, and the file is checked to hold the plain tables of its layout and nothing that would
// run on root's behalf.
#pragma once

#include <string>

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

// True when the file open on db holds no trigger its layout lacks, and each table the schema list
// makes is missing or a plain table (no view, no virtual table, nothing else at its name) with the
// columns the list gives it, hidden and generated ones included; names are compared as SQLite
// resolves them, without regard to the case of ASCII letters. Otherwise false, with what stands
// where in *why, naming the file as fileName (another user's names in it as mirliForeignText). A
// file whose schema cannot be read at all passes: nothing of it can run, and the reads that follow
// fail as they do on any damaged file.
bool mirliHoldsOnlyItsLayout(sqlite3* db, mirliSchemaList schemas, const std::string& fileName,
                             std::string* why);
