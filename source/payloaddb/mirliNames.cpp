/*
 * Holds the one definition of each name; without the header's extern declarations these constants
 * would be local to this file.
 */
#include "mirliNames.h"

namespace mirli {

const char* const dbDir = "mirl";
const char* const qdxDbDir = "Orvex QDX";
const char* const dbName = "mirl.db";
const char* const qdxDbName = "qdx.db";
const char* const dbBackupDir = "backup";
const char* const hbSubdir = "cache";
const char* const hbName = "cache.db";
const char* const dbBackupLockName = "refresh.lock";

}  // namespace mirli
