// One open payload database file with the schema list that creates and upgrades it. The store
// builds every statement through the checked formatter (MirliFormat.h), opens a write
// transaction by itself before the first write, runs statements in three result shapes and owns,
// through its pool, every string and list it returns.
#pragma once

#include <chrono>
#include <cstdarg>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "MirliFormat.h"
#include "MirliPool.h"
#include "mirlResult.h"

// A schema list: entry i holds the statements of schema version i+1; both levels end with null.
typedef const char* const* const* mirliSchemaList;

// The newest schema version this library knows; it bounds the upgrade walk and the
// compatibility check.
constexpr int kMirliNewestSchemaVersion = 2;

// A stored number: the leading decimal digits of text (capped at INT_MAX); other text and null
// read as 0.
int mirliLeadingNumber(const char* text);

class mirliSharedImage;

// Milliseconds a statement waits for another connection's lock before it answers 14.
constexpr int kMirliBusyTimeoutMs = 2000;

// Milliseconds one statement on a file every user may write may run before it is stopped (and
// answers 12). Longer than the busy timeout, so a statement that waited for another connection's
// lock still runs; far longer than any statement of the layout needs, so only what another user
// made the file do reaches it.
constexpr int kMirliSharedStatementBoundMs = kMirliBusyTimeoutMs + 3000;

// The open of a file every user may write has one deadline for all its lock waits together (the
// busy timeout, from the open's start) and one for all of it, statements included (this many
// milliseconds from its start), so that neither waits nor statements add up.
constexpr int kMirliSharedOpenBoundMs = kMirliSharedStatementBoundMs;

// Tests shorten the bounds above with this; nothing in the program calls it.
void mirliSetSharedStatementBound(int milliseconds);

struct MirliDataStore {
    // Opens (creating when missing) directory/fileName and brings its schema up to date; status
    // then tells whether that succeeded, openFailure why not. On success the folder's and file's
    // owner and mode are set (shared: world-writable). newSchemaAllowed false: a file without the
    // version table, which the open would give a new schema, is refused with 4 and left as it
    // is; the caller knows it stands for a database that was lost, not for a new one.
    // A shared file is read as another user's: SQLite works on a private copy of it in memory and
    // never opens the file or anything beside it (mirliSharedImage.h); nothing its schema defines
    // runs, every statement on it is bounded in time and each call in it in size, and a file that is
    // not one plain file of one name, holds more than the plain tables of its layout, or made a
    // statement of the open run past its bound, refuses the open (contentRefused). What the open
    // and each commit change in the copy is written back to the file.
    MirliDataStore(const std::string& directory, const std::string& fileName,
                   mirliSchemaList schemas, bool shared, bool newSchemaAllowed = true);
    MirliDataStore();
    ~MirliDataStore();
    MirliDataStore(const MirliDataStore&) = delete;
    MirliDataStore& operator=(const MirliDataStore&) = delete;

    int dbOpen();
    int dbClose();
    int loadSchema(int version);
    int commit();
    int rollback();

    // Runs one statement, ignoring any rows.
    template <typename... Args> int queryNR(const char* format, Args... args) {
        if (!mirli::FormatMatchesArgs<Args...>(format)) return mirlErrNoMemory;
        sqlite3_stmt* statement = nullptr;
        int result = prepareChecked(&statement, format, args...);
        return result != mirlOK ? result : stepNR(statement);
    }

    // *value: the first column of the first row ("" for an SQL NULL); 8 and null when there is
    // no row, "" when the statement could not be run.
    template <typename... Args> int querySingle(const char** value, const char* format, Args... args) {
        if (value == nullptr) return mirlErrBadArgument;
        *value = "";
        if (!mirli::FormatMatchesArgs<Args...>(format)) return mirlErrNoMemory;
        sqlite3_stmt* statement = nullptr;
        int result = prepareChecked(&statement, format, args...);
        return noteRead(result != mirlOK ? result : stepSingle(value, statement));
    }

    // *list: every column of every row, row after row, null-terminated (null entries stand for
    // SQL NULL); 8 and the shared empty list when there is no row.
    template <typename... Args> int queryList(const char*** list, const char* format, Args... args) {
        if (list == nullptr) return mirlErrBadArgument;
        *list = emptyList();
        if (!mirli::FormatMatchesArgs<Args...>(format)) return mirlErrNoMemory;
        sqlite3_stmt* statement = nullptr;
        int result = prepareChecked(&statement, format, args...);
        return noteRead(result != mirlOK ? result : stepList(list, statement));
    }

    // Keeps result in readFailure when it is the first read of the open store that failed for
    // another reason than finding nothing; returns result.
    int noteRead(int result);

    int status;       // 1 closed, 0 open, otherwise the code the open failed with
    sqlite3* db;      // the connection while open
    bool noAutoBegin; // true: no implicit BEGIN before a write (never set)
    MirliPool pool;   // owns every value returned
    std::string directory;
    std::string fileName;
    mirliSchemaList schemas;
    // A file every user may write (the QDX cache). Anybody can damage it, so a version that
    // cannot be read does not stop its open, as it stops the open of the other files.
    bool shared;
    // False: a file without the version table is refused instead of given a new schema.
    bool newSchemaAllowed;
    // Why the last open failed, in words for the log (SQLite's message or this layer's); empty
    // while the store is open or was never opened.
    std::string openFailure;
    // The last open of a shared file refused what another user may have written into it (see the
    // constructor); the file was left as it is.
    bool contentRefused;
    // The first read since the open that failed for another reason than finding nothing: the file
    // could not be read (a damaged page, not a database, a table missing, an I/O error, a lock
    // held past the busy timeout). 0 while every read succeeded or found nothing. The reads of the
    // open itself do not count.
    int readFailure;

    // The shared empty list answered by failed list queries (not a pool block).
    static const char** emptyList();

private:
    // Formats and prepares one statement. A write outside a transaction first opens one.
    int prepare(sqlite3_stmt** statement, const char* format, va_list arguments);
    int prepareChecked(sqlite3_stmt** statement, const char* format, ...);
    // Step a prepared statement (null: nothing to run) in one of the three shapes and finalize it.
    int stepNR(sqlite3_stmt* statement);
    int stepSingle(const char** value, sqlite3_stmt* statement);
    int stepList(const char*** list, sqlite3_stmt* statement);
    int finish(sqlite3_stmt* statement, int result);
    bool versionReadMissesTable() const;
    int openAndUpgrade();
    // Opens db on path (created when missing) with SQLite's extra open flags; status 0 once open.
    int connect(const char* path, int flags);
    int connectInPlace();
    int connectToPrivateCopy();
    // The shared file's words of SQLite's last error, as the log may take another user's text.
    std::string lastError() const;
    int failOpen(int result, const std::string& why);
    int walkSchemas(int start, int pending, int versionRead, bool unreadable);
    int refuseContent(int result, const std::string& why);
    // The time bound of statements on a shared file: armBound starts one, and SQLite's progress
    // handler stops a statement that runs past it.
    void armBound();
    static int PastBound(void* store);
    int openBoundMs() const;
    std::chrono::steady_clock::time_point statementDeadline;
    bool opening = false;  // a shared file's open is under way: openDeadline bounds all of it
    std::chrono::steady_clock::time_point openDeadline;
    std::chrono::steady_clock::time_point lockDeadline;  // of all lock waits of the open
    bool overBound;  // a statement ran past its bound since the open began
    std::unique_ptr<mirliSharedImage> image;  // a shared file's: the private copy's source
};
