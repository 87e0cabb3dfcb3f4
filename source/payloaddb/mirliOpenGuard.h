// What SQLite may open for this process. Any user can put a FIFO or a socket at a name SQLite
// opens in the cache's world-writable folder (the database, its journal, its log, the log's index),
// and SQLite would wait on it for good; or a hard link to a file of root's, and SQLite would write
// into that file or cut it short. Checking the names first leaves a moment in which they can be put
// there, so the check is in SQLite's own open.
#pragma once

#include <string>

// From the first call on, every file SQLite opens in this process is opened without waiting, and
// refused (as if it could not be opened) when it is a FIFO or a socket, or a regular file with
// more than one name in a folder named by mirliRefuseSecondNamesIn. Folders and devices, which
// SQLite opens to sync a folder and to read random bytes, pass. Each refusal is logged with its
// reason. Call before the first SQLite open; later calls do nothing.
void mirliGuardDatabaseOpens();

// From now on, a regular file SQLite opens in folder (the path as SQLite is given it, without
// links) is refused when it has another name. Every user can make names in such a folder, so the
// other name may be another user's link to a file of root's. Anywhere else a second name is one
// that root's own tools made (a snapshot, a deduplicating backup), and the file is opened.
void mirliRefuseSecondNamesIn(const std::string& folder);
