#include "MirliDataStore.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mirliFileUtils.h"
#include "mirliForeignText.h"
#include "mirliOpenGuard.h"
#include "mirliSharedFile.h"
#include "mirliSharedImage.h"

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsWrite(const char* text) {
    return StartsWith(text, "INSERT ") || StartsWith(text, "UPDATE ") ||
           StartsWith(text, "DELETE ");
}

std::atomic<int> gSharedStatementBoundMs{kMirliSharedStatementBoundMs};

// Virtual-machine steps between two looks at the clock: often enough to stop a statement soon
// after its bound, seldom enough to cost nothing.
const int kStepsBetweenLooks = 1000;

}  // namespace

void mirliSetSharedStatementBound(int milliseconds) { gSharedStatementBoundMs = milliseconds; }

int mirliLeadingNumber(const char* text) {
    long long number = 0;
    for (const char* p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        if (number > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(number);
}

MirliDataStore::MirliDataStore(const std::string& directory, const std::string& fileName,
                               mirliSchemaList schemas, bool shared, bool newSchemaAllowed)
    : status(1), db(nullptr), noAutoBegin(false), directory(directory), fileName(fileName),
      schemas(schemas), shared(shared), newSchemaAllowed(newSchemaAllowed), contentRefused(false),
      readFailure(mirlOK), overBound(false) {
    status = dbOpen();
    if (status == mirlOK && shared && image) image->setAccess();
    if (status == mirlOK && !shared) mirliSetDbAccess(this->directory, this->fileName, shared);
}

MirliDataStore::MirliDataStore()
    : status(1), db(nullptr), noAutoBegin(false), schemas(nullptr), shared(false), newSchemaAllowed(true),
      contentRefused(false), readFailure(mirlOK), overBound(false) {}

MirliDataStore::~MirliDataStore() { dbClose(); }

const char** MirliDataStore::emptyList() {
    static const char* empty[1] = {nullptr};
    return empty;
}

int MirliDataStore::prepare(sqlite3_stmt** statement, const char* format, va_list arguments) {
    *statement = nullptr;
    armBound();
    char* text = sqlite3_vmprintf(format, arguments);
    if (text == nullptr) return mirlErrNoMemory;
    if (status != mirlOK) {
        int result = StartsWith(text, "SELECT") ? mirlErrNotFound : status;
        sqlite3_free(text);
        return result;
    }
    int beginResult = mirlOK;
    if (sqlite3_get_autocommit(db) && !noAutoBegin && IsWrite(text))
        beginResult = queryNR("BEGIN");
    int result = sqlite3_prepare_v2(db, text, static_cast<int>(std::strlen(text)) + 1, statement,
                                    nullptr);
    sqlite3_free(text);
    if (result != SQLITE_OK) {
        *statement = nullptr;
        return mirliSQLiteErrorMap(result);
    }
    if (beginResult != mirlOK) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    return beginResult;
}

int MirliDataStore::finish(sqlite3_stmt* statement, int result) {
    int finalized = sqlite3_finalize(statement);
    if (finalized != SQLITE_OK) return mirliSQLiteErrorMap(finalized);
    return result;
}

int MirliDataStore::prepareChecked(sqlite3_stmt** statement, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = prepare(statement, format, arguments);
    va_end(arguments);
    return result;
}

int MirliDataStore::stepNR(sqlite3_stmt* statement) {
    if (statement == nullptr) return mirlOK;  // nothing but blanks or a comment
    int step;
    do {
        step = sqlite3_step(statement);
    } while (step == SQLITE_ROW);
    return finish(statement, mirliSQLiteErrorMap(step));
}

int MirliDataStore::stepSingle(const char** value, sqlite3_stmt* statement) {
    *value = nullptr;
    if (statement == nullptr) return mirlErrNotFound;
    int result;
    int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        unsigned long length = text ? static_cast<unsigned long>(sqlite3_column_bytes(statement, 0)) : 0;
        const char* copy = pool.copy(text ? text : "", length);
        if (copy == nullptr) {
            result = mirlErrNoMemory;
        } else {
            *value = copy;
            result = mirlOK;
        }
    } else if (step == SQLITE_DONE) {
        result = mirlErrNotFound;
    } else {
        result = mirliSQLiteErrorMap(step);
    }
    return finish(statement, result);
}

int MirliDataStore::stepList(const char*** list, sqlite3_stmt* statement) {
    if (statement == nullptr) return mirlErrNotFound;
    std::vector<const char*> entries;
    int result = mirlOK;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement);
        for (int column = 0; column < columns && result == mirlOK; ++column) {
            const char* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            if (text == nullptr) {
                entries.push_back(nullptr);
                continue;
            }
            const char* copy = pool.copy(
                text, static_cast<unsigned long>(sqlite3_column_bytes(statement, column)));
            if (copy == nullptr) result = mirlErrNoMemory;
            entries.push_back(copy);
        }
        if (result != mirlOK) break;
    }
    if (result == mirlOK) {
        if (step != SQLITE_DONE) {
            result = mirliSQLiteErrorMap(step);
        } else if (entries.empty()) {
            result = mirlErrNotFound;
        } else {
            const char** array = static_cast<const char**>(
                pool.malloc(static_cast<unsigned long>((entries.size() + 1) * sizeof(char*))));
            if (array == nullptr) {
                result = mirlErrNoMemory;
            } else {
                std::memcpy(array, entries.data(), entries.size() * sizeof(char*));
                array[entries.size()] = nullptr;
                *list = array;
            }
        }
    }
    return finish(statement, result);
}

int MirliDataStore::loadSchema(int version) {
    if (db == nullptr) return mirlErrFailed;
    if (version < 1) return mirlErrBadArgument;
    if (schemas == nullptr) return mirlErrNoSchema;
    for (int index = 0; index < version; ++index)
        if (schemas[index] == nullptr) return mirlErrNoSchema;
    const char* const* statements = schemas[version - 1];
    (void)queryNR("BEGIN");
    for (const char* const* statement = statements; *statement != nullptr; ++statement) {
        if (queryNR(*statement) != mirlOK) {
            (void)queryNR("ROLLBACK");
            return mirlErrFailed;
        }
    }
    int result = queryNR("COMMIT");
    // A COMMIT that failed leaves the transaction open; this version must not stay half-loaded
    // behind the caller's back.
    if (result != mirlOK && !sqlite3_get_autocommit(db)) (void)queryNR("ROLLBACK");
    return result;
}

bool MirliDataStore::versionReadMissesTable() const {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr && StartsWith(message, "no such table");
}

int MirliDataStore::noteRead(int result) {
    if (result != mirlOK && result != mirlErrNotFound && status == mirlOK && readFailure == mirlOK)
        readFailure = result;
    return result;
}

void MirliDataStore::armBound() {
    statementDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gSharedStatementBoundMs.load());
    if (opening && openDeadline < statementDeadline) statementDeadline = openDeadline;
}

int MirliDataStore::openBoundMs() const { return std::min(kMirliSharedOpenBoundMs, gSharedStatementBoundMs.load()); }

int MirliDataStore::PastBound(void* store) {
    MirliDataStore* self = static_cast<MirliDataStore*>(store);
    if (std::chrono::steady_clock::now() < self->statementDeadline) return 0;
    self->overBound = true;
    return 1;
}

int MirliDataStore::refuseContent(int result, const std::string& why) {
    contentRefused = true;
    return failOpen(result, why);
}

int MirliDataStore::dbOpen() {
    openFailure.clear();
    contentRefused = false;
    overBound = false;
    // One deadline for the whole open of a shared file, its lock waits included.
    opening = shared;
    const auto start = std::chrono::steady_clock::now();
    openDeadline = start + std::chrono::milliseconds(openBoundMs());
    lockDeadline = start + std::chrono::milliseconds(std::min(kMirliBusyTimeoutMs, openBoundMs()));
    int result = openAndUpgrade();
    // What the file holds made the open run past its bound, whatever the open then made of the
    // statement's failure: the file is not used.
    if (overBound)
        result = refuseContent(mirlErrDatabase, "the open of " + fileName + " ran longer than " +
                                                    std::to_string(openBoundMs()) + " ms");
    // What the open changed in a shared file's copy (the schema of a new file) goes to the file.
    if (result == mirlOK && shared && image) {
        std::string why;
        const int published = image->publish(db, lockDeadline, &why);
        if (published != mirlOK) result = failOpen(published, why);
    }
    opening = false;
    // A new file's version read finds no table: that is how a new file looks, not a failed read.
    readFailure = mirlOK;
    return result;
}

int MirliDataStore::failOpen(int result, const std::string& why) {
    openFailure = why;
    dbClose();
    return result;
}

int MirliDataStore::connectInPlace() {
    std::string path;
    if (!mirliPathAppend(directory, fileName, path)) return failOpen(mirlErrBadArgument, "its path is too long");
    // Database files are never opened through a link: a planted link would have the file's owner
    // and mode changed or its pages written wherever it points.
    if (mirliIsLink(path)) return failOpen(mirlErrPermission, "a link stands at its name");
    if (!mirliFileExists(path)) {
        if (mirliPathExists(path)) return failOpen(mirlErrFailed, "what stands at its name is no regular file");
        int created = mirliCreatePath(directory);
        if (created != mirlOK)
            return failOpen(created, "its folder " + directory + " cannot be made (error " +
                                         std::to_string(created) + ")");
    }
    // SQLite itself refuses a link at the file's name when it opens the file; it refuses links
    // anywhere in the path, so it is given the folder's resolved path.
    std::string openPath = path;
    if (char* resolved = ::realpath(directory.c_str(), nullptr)) {
        if (!mirliPathAppend(resolved, fileName, openPath)) openPath = path;
        std::free(resolved);
    }
    mirliGuardDatabaseOpens();
    if (int connected = connect(openPath.c_str(), SQLITE_OPEN_NOFOLLOW)) return connected;
    sqlite3_busy_timeout(db, kMirliBusyTimeoutMs);
    return mirlOK;
}

int MirliDataStore::connect(const char* path, int flags) {
    sqlite3* connection = nullptr;
    int opened = sqlite3_open_v2(path, &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | flags, nullptr);
    if (opened != SQLITE_OK) {
        openFailure = connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(opened);
        sqlite3_close(connection);
        db = nullptr;
        return mirliSQLiteErrorMap(opened);
    }
    db = connection;
    status = mirlOK;
    return mirlOK;
}

int MirliDataStore::connectToPrivateCopy() {
    if (!mirliDirectoryExists(directory) && !mirliIsLink(directory)) {
        int created = mirliCreatePath(directory);
        if (created != mirlOK)
            return failOpen(created, "its folder " + directory + " cannot be made (error " + std::to_string(created) + ")");
    }
    image.reset(new mirliSharedImage);
    std::string why;
    if (int read = image->read(directory, fileName, lockDeadline, &why)) return refuseContent(read, why);
    // Nothing of another user's schema reaches SQLite before the bytes show that it is the layout's.
    if (int refused = mirliHoldsOnlyItsLayout(image->bytes(), schemas, fileName, &why)) return refuseContent(refused, why);
    if (int connected = connect(":memory:", 0)) return connected;
    // The copy is another user's as much as the file: its schema is not run, no call in it may take
    // long, and its layout is looked at before anything of it is read. The copy changes only
    // through this connection, so the layout looked at is the layout read.
    if (!image->attach(db)) return refuseContent(mirlErrNoMemory, "a copy of " + fileName + " cannot be made in memory");
    if (!mirliDistrustSchema(db) || !mirliBoundEachCall(db))
        return refuseContent(mirlErrPermission, "SQLite cannot be kept from running what the schema of " + fileName + " holds");
    sqlite3_progress_handler(db, kStepsBetweenLooks, &MirliDataStore::PastBound, this);
    armBound();
    if (int refused = mirliSQLiteSeesItsLayout(db, schemas, fileName, &why)) return refuseContent(refused, why);
    return mirlOK;
}

int MirliDataStore::openAndUpgrade() {
    if (int connected = shared ? connectToPrivateCopy() : connectInPlace()) return connected;

    const char* value = nullptr;
    int versionRead = querySingle(&value, "SELECT value FROM qdx_meta WHERE key = 'schema_version'");
    if (versionRead != mirlOK) {
        // A new, empty file has no table yet and starts at version 1. Anything else (a file that
        // is no database, a lock held elsewhere) must not pass for an open database, unless the
        // file is shared: garbage written into it, or a folder planted at its journal's name, by
        // any user must not stop root's runs from opening the other files.
        const bool missesTable = versionReadMissesTable();
        if (missesTable && !newSchemaAllowed)
            return failOpen(mirlErrIO, "it holds no version table, as an emptied database does, and is not given "
                                       "a new schema");
        return walkSchemas(1, versionRead, versionRead, !shared && !missesTable);
    }
    const int stored = mirliLeadingNumber(value);
    const char* compatibility = nullptr;
    int compatibilityRead =
        querySingle(&compatibility, "SELECT value FROM qdx_meta WHERE key = 'schema_compatibility_version'");
    if (compatibilityRead == mirlOK && mirliLeadingNumber(compatibility) > kMirliNewestSchemaVersion)
        return failOpen(mirlErrIncompatible, "its schema compatibility version " + mirliForeignText(compatibility) +
                                                 " is newer than this program knows");
    const int start = stored >= kMirliNewestSchemaVersion ? kMirliNewestSchemaVersion + 1 : stored + 1;
    return walkSchemas(start, compatibilityRead, versionRead, false);
}

// Loads the schema versions from start to the newest; see dbOpen for when a failure stops the
// open and when the file keeps the schema it has.
int MirliDataStore::walkSchemas(int start, int pending, int versionRead, bool unreadable) {
    const std::string readError = lastError();
    for (int version = start; version <= kMirliNewestSchemaVersion; ++version) {
        int loaded = loadSchema(version);
        if (loaded == mirlOK) {
            pending = mirlOK;
            continue;
        }
        if (version == start) {
            if (unreadable) return failOpen(versionRead, readError);
            return mirlOK;
        }
        if (loaded == mirlErrNoSchema) return mirlOK;
        return failOpen(loaded, "its upgrade to schema version " + std::to_string(version) + " failed: " +
                                    lastError());
    }
    if (pending != mirlOK) return failOpen(pending, "its schema compatibility version cannot be read");
    return mirlOK;
}

std::string MirliDataStore::lastError() const {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "";
    return shared ? mirliForeignText(message) : message;
}

int MirliDataStore::commit() {
    if (status != mirlOK || db == nullptr) return mirlOK;
    int result = sqlite3_get_autocommit(db) ? mirlOK : queryNR("COMMIT");
    // What a shared file's copy holds and the file does not (this commit's, or an earlier one's the
    // file did not take) goes to the file, or the commit fails as a commit does when another
    // connection holds or changed the file. A copy the file already holds writes nothing.
    if (result == mirlOK && shared && image) {
        std::string why;
        result = image->publish(db, std::chrono::steady_clock::now() + std::chrono::milliseconds(kMirliBusyTimeoutMs),
                                &why);
    }
    return result;
}

int MirliDataStore::rollback() {
    if (status != mirlOK || db == nullptr || sqlite3_get_autocommit(db)) return mirlOK;
    return queryNR("ROLLBACK");
}

int MirliDataStore::dbClose() {
    if (status != mirlOK || db == nullptr) return mirlOK;
    int closed = sqlite3_close(db);
    db = nullptr;
    status = 1;
    return mirliSQLiteErrorMap(closed);
}
