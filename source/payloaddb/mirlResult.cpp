/*
 * Folds SQLite's many result codes into the library's smaller set, with unlisted codes such as
 * SQLITE_ERROR becoming mirlErrDatabase.
 */
#include "mirlResult.h"

#include <sqlite3.h>

int mirliSQLiteErrorMap(int sqliteResult) {
    // Extended codes keep the primary code in the low byte: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff is
    // 5, SQLITE_BUSY.
    switch (sqliteResult & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return mirlOK;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return mirlErrPermission;
    case SQLITE_BUSY:
        return mirlErrBusy;
    case SQLITE_NOMEM:
        return mirlErrNoMemory;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
        return mirlErrIO;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
        return mirlErrNotFound;
    case SQLITE_CONSTRAINT:
        return mirlErrConstraint;
    default:
        return mirlErrDatabase;
    }
}
