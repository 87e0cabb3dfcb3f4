#include "mirlSession.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QLMLogger.h"
#include "mirlSchemas.h"
#include "mirliFileUtils.h"
#include "mirliLayout.h"
#include "mirliNames.h"

namespace {

struct DatabaseLayout {
    int kind;
    const char* description;  // for the log
    const char* folder;       // below the base folder; the cache adds hbSubdir below qdxDbDir
    bool inCacheSubdir;
    const char* fileName;
    mirliSchemaList schemas;
    bool shared;
};

const DatabaseLayout kMirl = {mirliKindMirl, "installed-payload database", mirli::dbDir, false, mirli::dbName,
                              gMirlSchemas, false};
const DatabaseLayout kQdx = {mirliKindQdx, "domain-data database", mirli::qdxDbDir, false, mirli::qdxDbName,
                             gQdxSchemas, false};
const DatabaseLayout kQdxCache = {mirliKindQdxCache, "domain-data cache", mirli::qdxDbDir, true, mirli::hbName,
                                  gHbSchemas, true};

bool BuildFolder(const DatabaseLayout& layout, std::string& folder) {
    std::string base;
    if (!mirliDbPath(base) || !mirliPathAppend(base, layout.folder, folder)) return false;
    if (!layout.inCacheSubdir) return true;
    std::string cache;
    if (!mirliPathAppend(folder, mirli::hbSubdir, cache)) return false;
    folder = cache;
    return true;
}

bool BuildFile(const DatabaseLayout& layout, std::string& file) {
    std::string folder;
    return BuildFolder(layout, folder) && mirliPathAppend(folder, layout.fileName, file);
}

// The backup of Mirl holds records: a Mirl file that is missing, or holds no tables, beside it
// is a lost database, not a new one. Opening it would make a fresh schema, and the next refresh
// would copy that over the backup.
bool BackupHoldsRecords(std::string& backup) {
    std::string base, backupFolder;
    if (!mirliDbPath(base) || !mirliPathAppend(base, mirli::dbBackupDir, backupFolder) ||
        !mirliPathAppend(backupFolder, mirli::dbName, backup))
        return false;
    struct stat info;
    return ::lstat(backup.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// The open that failed, with the file and the reason, in the log: a run that ends because a
// database cannot be opened says which and why.
void LogOpenFailure(const DatabaseLayout& layout, const std::string& folder, int result, const std::string& why) {
    std::string file;
    if (!mirliPathAppend(folder, layout.fileName, file)) file = folder;
    QLM_Logger_Log("%s: %s: Cannot open the %s %s (error %d): %s\n", "QLM", "_info_", layout.description,
                   file.c_str(), result, why.c_str());
}

// Opens the database of layout. *why (when given): why the open failed, in words for the log.
int OpenDatabase(const DatabaseLayout& layout, mirliSession** out, std::string* why = nullptr) {
    if (out == nullptr) return mirlErrBadArgument;
    *out = nullptr;
    std::string folder;
    if (!BuildFolder(layout, folder)) {
        QLM_Logger_Log("%s: %s: Cannot open the %s: the folder of the payload databases is not there\n", "QLM",
                       "_info_", layout.description);
        if (why != nullptr) *why = "the folder of the payload databases is not there";
        return mirlErrFailed;
    }
    bool newSchemaAllowed = true;
    std::string backup;
    if (layout.kind == mirliKindMirl && BackupHoldsRecords(backup)) {
        std::string file;
        struct stat info;
        if (mirliPathAppend(folder, layout.fileName, file) && ::lstat(file.c_str(), &info) != 0 &&
            errno == ENOENT) {
            LogOpenFailure(layout, folder, mirlErrIO,
                           "it is missing, and no new one is made while its backup " + backup + " holds records");
            return mirlErrIO;
        }
        newSchemaAllowed = false;
    }
    if (layout.kind == mirliKindQdx) {
        // The cache's folder must be reachable too, although this store does not use it.
        std::string cacheFolder;
        if (!BuildFolder(kQdxCache, cacheFolder)) return mirlErrFailed;
    }
    MirliDataStore* store =
        new MirliDataStore(folder, layout.fileName, layout.schemas, layout.shared, newSchemaAllowed);
    if (store->status != mirlOK) {
        int result = store->status;
        // Where the records of a Mirl that cannot be opened still are.
        std::string kept = newSchemaAllowed ? "" : "; its backup " + backup + " holds records";
        if (store->contentRefused) kept = ", and the shared folder's files are left as they are";
        if (why != nullptr) *why = store->openFailure;
        LogOpenFailure(layout, folder, result, store->openFailure + kept);
        delete store;
        return result;
    }
    *out = new mirliSession{store, layout.kind};
    return mirlOK;
}

int OpenExistingDatabase(const DatabaseLayout& layout, mirliSession** out,
                         int (*open)(mirliSession**)) {
    if (out == nullptr) return mirlErrBadArgument;
    *out = nullptr;
    std::string file;
    if (!BuildFile(layout, file) || !mirliFileExists(file)) return mirlErrNotFound;
    return open(out);
}

}  // namespace

bool mirliDatabaseFilePath(int kind, std::string& path) {
    switch (kind) {
    case mirliKindMirl:
        return BuildFile(kMirl, path);
    case mirliKindQdx:
        return BuildFile(kQdx, path);
    case mirliKindQdxCache:
        return BuildFile(kQdxCache, path);
    default:
        return false;
    }
}

int mirliSessionUsable(const mirliSession* session) {
    if (session == nullptr) return mirlErrBadArgument;
    if (session->store == nullptr) return mirlErrNoStore;
    return mirlOK;
}

int mirliSessionReadFailure(const mirliSession* session) {
    return session != nullptr && session->store != nullptr ? session->store->readFailure : mirlOK;
}

int mirliCheckMirlSession(const mirliSession* session) {
    if (int usable = mirliSessionUsable(session)) return usable;
    const MirliDataStore& store = *session->store;
    if (store.status != mirlOK || store.db == nullptr) return mirlErrNoStore;
    std::string why;
    const int checked = mirliCheckMirl(store.db, &why);
    if (checked != mirlOK) {
        std::string file;
        if (!mirliPathAppend(store.directory, store.fileName, file)) file = store.directory;
        QLM_Logger_Log("%s: %s: The installed-payload database %s failed its check (error %d): %s\n", "QLM", "_info_",
                       file.c_str(), checked, why.c_str());
    }
    return checked;
}

int mirlOpenSession(mirliSession** session) { return OpenDatabase(kMirl, session); }

int qdxOpenCacheSession(mirliSession** session) { return OpenDatabase(kQdxCache, session); }

int qdxOpenSession(mirliSession** session) {
    int result = OpenDatabase(kQdx, session);
    if (result != mirlOK) return result;
    mirliSession* cache = nullptr;
    std::string why;
    int cacheResult = OpenDatabase(kQdxCache, &cache, &why);
    if (cacheResult == mirlOK) {
        cacheResult = mirlCloseSession(cache);
        if (cacheResult != mirlOK) why = "its close failed (error " + std::to_string(cacheResult) + ")";
    }
    if (cacheResult == mirlOK) return mirlOK;
    // The cache is every user's file: whatever keeps it from opening (what another user put in its
    // folder or its file, a newer version than this program knows, a lock held too long) must not
    // decide root's run. QDX is the installed products' own record, and stays in use.
    if (why.empty()) why = "error " + std::to_string(cacheResult);
    QLM_Logger_Log("%s: %s: The domain-data database is used without its cache (%s)\n", "QLM", "_info_",
                   why.c_str());
    return mirlOK;
}

int mirlOpenSessionNoCreate(mirliSession** session) {
    return OpenExistingDatabase(kMirl, session, mirlOpenSession);
}

int qdxOpenSessionNoCreate(mirliSession** session) {
    return OpenExistingDatabase(kQdx, session, qdxOpenSession);
}

int qdxOpenCacheSessionNoCreate(mirliSession** session) {
    return OpenExistingDatabase(kQdxCache, session, qdxOpenCacheSession);
}

int mirlSessionCommit(mirliSession* session) {
    if (session == nullptr) return mirlErrBadArgument;
    if (session->store != nullptr) {
        int result = session->store->commit();
        if (result != mirlOK) return result;
    }
    (void)mirliBackupAfterCommit(session);
    return mirlOK;
}

int mirlSessionRollback(mirliSession* session) {
    if (session == nullptr) return mirlErrBadArgument;
    if (session->store != nullptr) return session->store->rollback();
    return mirlOK;
}

int mirlCloseSession(mirliSession* session) {
    if (session == nullptr) return mirlErrBadArgument;
    int result = mirlSessionCommit(session);
    if (session->store != nullptr) {
        // Writes that could not be committed are discarded, and the caller learns why: a close
        // must not turn lost writes into success.
        if (result != mirlOK) session->store->rollback();
        int closed = session->store->dbClose();
        if (result == mirlOK) result = closed;
        delete session->store;
        session->store = nullptr;
    }
    delete session;
    return result;
}

int qdxSessionCommit(mirliSession* session) { return mirlSessionCommit(session); }
int qdxSessionRollback(mirliSession* session) { return mirlSessionRollback(session); }
int qdxCloseSession(mirliSession* session) { return mirlCloseSession(session); }

int mirlVerifyIntegrity() {
    std::string file;
    if (!BuildFile(kMirl, file) || mirliFileExists(file)) return mirlOK;
    std::string base, backupFolder, backup;
    if (!mirliDbPath(base) || !mirliPathAppend(base, mirli::dbBackupDir, backupFolder) ||
        !mirliPathAppend(backupFolder, mirli::dbName, backup))
        return mirlOK;
    return mirliFileExists(backup) ? mirlErrNoSchema : mirlOK;
}

namespace {

int LastModTime(const DatabaseLayout& layout, time_t* seconds) {
    if (seconds == nullptr) return mirlErrBadArgument;
    std::string file;
    if (!BuildFile(layout, file) || !mirliFileExists(file)) return mirlErrNotFound;
    *seconds = mirliGetFileModTime(file);
    return mirlOK;
}

}  // namespace

int mirlGetLastModTime(time_t* seconds) { return LastModTime(kMirl, seconds); }
int qdxGetLastModTime(time_t* seconds) { return LastModTime(kQdx, seconds); }
int qdxCacheGetLastModTime(time_t* seconds) { return LastModTime(kQdxCache, seconds); }
