// Result codes of the payload database library and the mapping of SQLite's result codes onto
// them. Every operation of the library answers one of these as a plain int; 0 is success.
#pragma once

enum mirlResult {
    mirlOK = 0,
    mirlErrFailed = 1,
    mirlErrNoMemory = 3,
    mirlErrIO = 4,
    mirlErrNoSchema = 5,
    mirlErrConstraint = 6,
    mirlErrNotFound = 8,
    mirlErrNoStore = 9,
    mirlErrBadArgument = 10,
    mirlErrPermission = 11,
    mirlErrDatabase = 12,
    mirlErrIncompatible = 13,
    mirlErrBusy = 14
};

// The library's code for an SQLite result (primary or extended).
int mirliSQLiteErrorMap(int sqliteResult);
