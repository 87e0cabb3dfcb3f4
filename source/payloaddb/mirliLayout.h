// The tables a Mirl file must hold for its schema version, and the check of an open file against
// them: the backup copy is refused when its tables are not those of the layout, since a file
// without them reads as one in which nothing is installed.
#pragma once

#include <string>

#include <sqlite3.h>

// True when the file open on db holds exactly the tables, with their columns (name, declared
// type, NOT NULL and key position), that the Mirl schema list makes for the file's schema
// version. A file of a version newer than the library knows must hold the newest known layout
// and may hold more. Otherwise false, with what differs in *why.
bool mirliHasMirlLayout(sqlite3* db, std::string* why);
