#include "mirlSession.h"

#include <errno.h>
#include <sys/stat.h>

#include "mirlSchemas.h"
#include "mirliFileUtils.h"
#include "mirliNames.h"

namespace {

struct DatabaseLayout {
    int kind;
    const char* folder;     // below the base folder; the cache adds hbSubdir below qdxDbDir
    bool inCacheSubdir;
    const char* fileName;
    mirliSchemaList schemas;
    bool shared;
};

const DatabaseLayout kMirl = {mirliKindMirl, mirli::dbDir, false, mirli::dbName, gMirlSchemas, false};
const DatabaseLayout kQdx = {mirliKindQdx, mirli::qdxDbDir, false, mirli::qdxDbName, gQdxSchemas, false};
const DatabaseLayout kQdxCache = {mirliKindQdxCache, mirli::qdxDbDir, true, mirli::hbName, gHbSchemas, true};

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

// A Mirl file that is missing or empty beside a backup that holds data is a lost database, not a
// new one: opening it would create a fresh schema and the next close would copy it over the
// backup.
bool IsLostMirlBesideBackup(const std::string& folder) {
    std::string file, base, backupFolder, backup;
    if (!mirliPathAppend(folder, mirli::dbName, file)) return false;
    if (!mirliDbPath(base) || !mirliPathAppend(base, mirli::dbBackupDir, backupFolder) ||
        !mirliPathAppend(backupFolder, mirli::dbName, backup))
        return false;
    struct stat fileInfo, backupInfo;
    const bool lost = lstat(file.c_str(), &fileInfo) == 0
                          ? S_ISREG(fileInfo.st_mode) && fileInfo.st_size == 0
                          : errno == ENOENT;
    return lost && lstat(backup.c_str(), &backupInfo) == 0 && S_ISREG(backupInfo.st_mode) &&
           backupInfo.st_size > 0;
}

int OpenDatabase(const DatabaseLayout& layout, mirliSession** out) {
    if (out == nullptr) return mirlErrBadArgument;
    *out = nullptr;
    std::string folder;
    if (!BuildFolder(layout, folder)) return mirlErrFailed;
    if (layout.kind == mirliKindMirl && IsLostMirlBesideBackup(folder)) return mirlErrIO;
    if (layout.kind == mirliKindQdx) {
        // The cache's folder must be reachable too, although this store does not use it.
        std::string cacheFolder;
        if (!BuildFolder(kQdxCache, cacheFolder)) return mirlErrFailed;
    }
    MirliDataStore* store = new MirliDataStore(folder, layout.fileName, layout.schemas, layout.shared);
    if (store->status != mirlOK) {
        int result = store->status;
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

int mirlOpenSession(mirliSession** session) { return OpenDatabase(kMirl, session); }

int qdxOpenCacheSession(mirliSession** session) { return OpenDatabase(kQdxCache, session); }

int qdxOpenSession(mirliSession** session) {
    int result = OpenDatabase(kQdx, session);
    if (result != mirlOK) return result;
    mirliSession* cache = nullptr;
    int cacheResult = qdxOpenCacheSession(&cache);
    if (cacheResult == mirlOK) cacheResult = mirlCloseSession(cache);
    if (cacheResult != mirlOK) {
        mirlCloseSession(*session);
        *session = nullptr;
    }
    return cacheResult;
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
