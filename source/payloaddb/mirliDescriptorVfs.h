// SQLite on a file this process already holds open: the backup's copies are written and checked
// through the descriptor the backup folder handed out, so no path is looked up again and no link
// put in the folder's place, or at the copy's name, is ever followed.
#pragma once

#include <string>

// The name by which sqlite3_open_v2, given the descriptor VFS (mirliDescriptorVfs), reaches the
// open file fd. The descriptor stays the caller's: the connection neither closes nor locks it,
// and sees no journal, log or lock file beside it, so it must be the file's only user. SQLite's
// own temporary files (sorting, undo of a statement) are made by the default VFS.
std::string mirliDescriptorFileName(int fd);

// The descriptor VFS's name, registered with SQLite on first use; null when it could not be.
const char* mirliDescriptorVfs();
