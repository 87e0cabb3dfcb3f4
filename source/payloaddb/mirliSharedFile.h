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

// True when the file open on db holds no trigger its layout lacks, and each table the schema list
// makes is missing or a plain table (no view, no virtual table, nothing else at its name) with the
// columns the list gives it, hidden and generated ones included. Otherwise false, with what stands
// where in *why, naming the file as fileName. A file whose schema cannot be read at all passes:
// nothing of it can run, and the reads that follow fail as they do on any damaged file.
bool mirliHoldsOnlyItsLayout(sqlite3* db, mirliSchemaList schemas, const std::string& fileName,
                             std::string* why);
