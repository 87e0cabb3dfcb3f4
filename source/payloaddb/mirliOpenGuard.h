// What SQLite may open for this process. The cache's folder is world-writable: any user can put a
// FIFO at a name SQLite opens there (the database, its journal, its log, the log's index), and
// SQLite would wait on it for good, or a hard link to a file of root's, and SQLite would write
// into that file or cut it short. Checking the names first leaves a moment in which they can be
// put there, so the check is in SQLite's own open.
#pragma once

// From the first call on, every file SQLite opens in this process is opened without waiting, and
// refused (as if it could not be opened) when it is a FIFO or a socket, or a regular file with
// more than one name. Folders and devices, which SQLite opens to sync a folder and to read
// random bytes, pass. Call before the first SQLite open; later calls do nothing.
void mirliGuardDatabaseOpens();
