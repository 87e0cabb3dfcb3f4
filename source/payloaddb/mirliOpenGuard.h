// What SQLite may open for this process. A FIFO or a socket at a name SQLite opens (the database,
// its journal, its log, the log's index) would hold it for good. Checking the names first leaves a
// moment in which they can be put there, so the check is in SQLite's own open. (The shared cache's
// folder, where any user makes names, is never opened by SQLite at all: see mirliSharedImage.h.)
#pragma once

#include <string>

// From the first call on, every file SQLite opens in this process is opened without waiting, and
// refused (as if it could not be opened) when it is a FIFO or a socket. Folders and devices, which
// SQLite opens to sync a folder and to read random bytes, pass. Each refusal is logged with its
// reason. Call before the first SQLite open; later calls do nothing.
void mirliGuardDatabaseOpens();
