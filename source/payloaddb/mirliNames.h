// Folder and file names of the payload databases below the base folder (mirliDbPath).
#pragma once

#include <string>

namespace mirli {

extern const char* const dbDir;        // "mirl"
extern const char* const qdxDbDir;     // "Orvex QDX"
extern const char* const dbName;       // "mirl.db"
extern const char* const qdxDbName;    // "qdx.db"
extern const char* const dbBackupDir;  // "backup"
extern const char* const hbSubdir;     // "cache"
extern const char* const hbName;       // "cache.db"
// In the backup folder: the file whose lock makes refreshes of the backup take turns.
extern const char* const dbBackupLockName;  // "refresh.lock"

}  // namespace mirli

// The full path of a session kind's database file (mirliSessionKind); false when it cannot be
// built.
bool mirliDatabaseFilePath(int kind, std::string& path);
