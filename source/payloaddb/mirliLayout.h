// The tables, indexes and triggers a Mirl file must hold for its schema version, and the check of a
// Mirl file: SQLite's integrity check and its layout. A file without them reads as one in which
// nothing is installed, and a damaged page or an index that lost its table's rows as a row that is
// not there: a backup copy that fails the check does not replace the backup, and a run whose Mirl
// fails it reads nothing from it.
#pragma once

#include <string>

#include <sqlite3.h>

// True when the file open on db holds exactly the tables, with their columns (name, declared
// type, NOT NULL and key position), that the Mirl schema list makes for the file's schema
// version, and every index and trigger the list makes, each on its table; indexes and triggers
// beyond those are the file's own. A file of a version newer than the library knows must hold the
// newest known layout and may hold more tables. Otherwise false, with what differs in *why.
bool mirliHasMirlLayout(sqlite3* db, std::string* why);

// The check of the Mirl file open on db: SQLite's integrity check (every page, and every index
// against its table), then the layout above. 0 when both pass. 4 when the file fails either, with
// what failed in *why. When the check could not be made (a lock held past the busy timeout, no
// memory), SQLite's mapped code, with its words in *why.
int mirliCheckMirl(sqlite3* db, std::string* why);
