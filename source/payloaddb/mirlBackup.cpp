// The backup copy of the installed-payload database: a byte copy of mirl.db in the backup
// folder (of a database in write-ahead mode, a copy through SQLite), refreshed after every
// commit. The copy is taken under a read transaction, written beside the old backup, checked
// (whole, each index holding its table's rows, and holding the Mirl layout) and renamed over it,
// so a damaged, half-written or emptied copy never replaces a good backup. A backup that already
// equals the database is left as it is; nothing but the backup and the refreshes' lock file stays
// in its folder. Every name in the folder is reached through the folder's descriptor
// (MirliBackupFolder), SQLite's work on the copy included (mirliDescriptorVfs.h), never through a
// path a link could redirect.
#include "mirlSession.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <sqlite3.h>

#include "Platform/WriteAll.h"
#include "QLMLogger.h"
#include "mirliBackupFolder.h"
#include "mirliDescriptorVfs.h"
#include "mirliFileUtils.h"
#include "mirliLayout.h"
#include "mirliNames.h"
#include "mirliOpenGuard.h"

namespace {

constexpr std::size_t kCopyChunk = 16384;
constexpr std::size_t kHeaderBytes = 100;         // the database header on the first page
const char kSQLiteHeader[] = "SQLite format 3";   // with its NUL: the file's first 16 bytes
constexpr std::size_t kTemporaryTailLength = 6;   // "mirl.db." and six letters or digits
const char kTemporaryLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

unsigned ReadBigEndian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// A copy only replaces the backup when it looks like a whole database file: the SQLite header,
// a valid page size, whole pages, and (where the header records it) every page present.
bool LooksLikeWholeDatabase(const std::vector<unsigned char>& header, sqlite3_int64 size) {
    if (header.size() < kHeaderBytes || std::memcmp(header.data(), kSQLiteHeader, 16) != 0) return false;
    unsigned pageSize = ReadBigEndian(header.data() + 16, 2);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return false;
    if (size % pageSize != 0) return false;
    const unsigned pageCount = ReadBigEndian(header.data() + 28, 4);
    const bool countValid = pageCount != 0 && std::memcmp(header.data() + 24, header.data() + 92, 4) == 0;
    if (countValid && static_cast<sqlite3_int64>(pageCount) * pageSize > size) return false;
    return true;
}

struct BackupPaths {
    std::string source;       // B/mirl/mirl.db
    std::string folder;       // B/backup
    std::string destination;  // B/backup/mirl.db
};

bool FindBackupPaths(BackupPaths& paths) {
    std::string base;
    return mirliDatabaseFilePath(mirliKindMirl, paths.source) && mirliDbPath(base) &&
           mirliPathAppend(base, mirli::dbBackupDir, paths.folder) &&
           mirliPathAppend(paths.folder, mirli::dbName, paths.destination);
}

// True when connection has the very file at path open (same file, not moved since it opened it).
bool ConnectionHoldsFile(sqlite3* connection, const std::string& path) {
    const char* name = sqlite3_db_filename(connection, "main");
    if (name == nullptr || *name == '\0') return false;
    int moved = 1;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved)
        return false;
    struct stat held, named;
    return ::stat(name, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

int Run(sqlite3* connection, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        do {
            rc = sqlite3_step(statement);
        } while (rc == SQLITE_ROW);
        int finalized = sqlite3_finalize(statement);
        if (rc == SQLITE_DONE) rc = finalized;
    }
    return mirliSQLiteErrorMap(rc);
}

// A read transaction on the Mirl file, so no commit of any process changes it while its bytes are
// read. The bytes are read through the connection's own file handle, because opening and closing
// the file a second time would drop this process's locks on it. The committing session's
// connection serves when it holds this very file; otherwise a read-only connection of its own.
class ReadTransaction {
public:
    ReadTransaction(const std::string& path, sqlite3* sessionConnection) {
        if (sessionConnection != nullptr && sqlite3_get_autocommit(sessionConnection) &&
            ConnectionHoldsFile(sessionConnection, path)) {
            mDb = sessionConnection;
        } else {
            mirliGuardDatabaseOpens();
            int opened = sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READONLY, nullptr);
            if (opened != SQLITE_OK) {
                sqlite3_close(mDb);
                mDb = nullptr;
                mResult = mirliSQLiteErrorMap(opened);
                return;
            }
            mOwnConnection = true;
            sqlite3_busy_timeout(mDb, kMirliBusyTimeoutMs);
        }
        // Reading the header cookie takes the shared lock without parsing the schema.
        mResult = Run(mDb, "BEGIN");
        if (mResult == mirlOK) mResult = Run(mDb, "PRAGMA schema_version");
        if (mResult == mirlOK &&
            sqlite3_file_control(mDb, "main", SQLITE_FCNTL_FILE_POINTER, &mFile) != SQLITE_OK)
            mResult = mirlErrIO;
        if (mResult == mirlOK && (mFile == nullptr || mFile->pMethods == nullptr)) mResult = mirlErrIO;
    }
    ~ReadTransaction() {
        if (mDb == nullptr) return;
        if (!sqlite3_get_autocommit(mDb)) Run(mDb, "COMMIT");
        if (mOwnConnection) sqlite3_close(mDb);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

    int result() const { return mResult; }
    sqlite3* connection() const { return mDb; }
    bool size(sqlite3_int64& bytes) { return mFile->pMethods->xFileSize(mFile, &bytes) == SQLITE_OK; }
    bool read(unsigned char* buffer, int count, sqlite3_int64 offset) {
        return mFile->pMethods->xRead(mFile, buffer, count, offset) == SQLITE_OK;
    }

private:
    sqlite3* mDb = nullptr;
    bool mOwnConnection = false;
    sqlite3_file* mFile = nullptr;
    int mResult = mirlOK;
};

bool ReadHeaderAt(int folderFd, const char* name, std::vector<unsigned char>& header) {
    int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    header.assign(kHeaderBytes, 0);
    ssize_t got;
    do {
        got = ::pread(fd, header.data(), kHeaderBytes, 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got == static_cast<ssize_t>(kHeaderBytes);
}

// True when the backup already holds what a copy would write: a regular file of the database's
// size, mode, owner and modification time (a copy carries the time of the database it was taken
// from, so a later write to either file shows), whose header is the database's (file change
// counter and page count included, which every committed write changes). The header is that of
// a whole database already. A database in write-ahead mode keeps committed pages outside its
// file, so its header proves nothing.
bool BackupIsCurrent(int folderFd, const std::vector<unsigned char>& header, sqlite3_int64 size,
                     const struct stat& sourceInfo) {
    if (header[18] != 1 || header[19] != 1) return false;
    struct stat backupInfo;
    if (::fstatat(folderFd, mirli::dbName, &backupInfo, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(backupInfo.st_mode) || backupInfo.st_size != size ||
        (backupInfo.st_mode & 07777) != (sourceInfo.st_mode & 07777) ||
        backupInfo.st_mtim.tv_sec != sourceInfo.st_mtim.tv_sec ||
        backupInfo.st_mtim.tv_nsec != sourceInfo.st_mtim.tv_nsec)
        return false;
    if (::geteuid() == 0 && (backupInfo.st_uid != sourceInfo.st_uid || backupInfo.st_gid != sourceInfo.st_gid))
        return false;
    std::vector<unsigned char> backupHeader;
    return ReadHeaderAt(folderFd, mirli::dbName, backupHeader) && backupHeader == header;
}

bool IsTemporaryName(const std::string& name) {
    const std::string prefix = std::string(mirli::dbName) + ".";
    if (name.size() != prefix.size() + kTemporaryTailLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return name.find_first_not_of(kTemporaryLetters, prefix.size()) == std::string::npos;
}

// A temporary copy, or a file SQLite keeps beside a database (its rollback journal, its
// write-ahead log and the log's index) of the backup or of a temporary copy. Beside a new backup
// an old journal or log would be played into it when it is opened.
bool IsLeftoverName(const std::string& name) {
    if (IsTemporaryName(name)) return true;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::size_t length = std::strlen(suffix);
        if (name.size() <= length || name.compare(name.size() - length, length, suffix) != 0) continue;
        const std::string database = name.substr(0, name.size() - length);
        if (database == mirli::dbName || IsTemporaryName(database)) return true;
    }
    return false;
}

// Removes what refreshes left in the backup folder besides the backup (see IsLeftoverName):
// regular files only, never what a link there points to.
void RemoveLeftovers(int folderFd) {
    int listFd = ::dup(folderFd);
    if (listFd < 0) return;
    DIR* listing = ::fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> stale;
    while (struct dirent* entry = ::readdir(listing)) {
        if (!IsLeftoverName(entry->d_name)) continue;
        struct stat info;
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            stale.push_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : stale) (void)::unlinkat(folderFd, name.c_str(), 0);
}

// A new file of the copies' name pattern in the backup folder, made by this call.
int CreateTemporary(int folderFd, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kTemporaryTailLength];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        name = std::string(mirli::dbName) + ".";
        for (unsigned char byte : random) name += kTemporaryLetters[byte % (sizeof kTemporaryLetters - 1)];
        int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The Mirl check of a written copy (open on fd): true when it passes. Otherwise the reason is
// logged and the old backup stays.
bool CopyPassesCheck(int fd, const std::string& destination) {
    std::string answer = "cannot be opened";
    bool passes = false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(mirliDescriptorFileName(fd).c_str(), &db, SQLITE_OPEN_READONLY, mirliDescriptorVfs()) ==
        SQLITE_OK) {
        // The check reads every page, and an index's pages again for each row of its table: a small
        // page cache keeps the check of a large file from raising the process's memory, and costs
        // it a few milliseconds at most (the pages come from the system's cache).
        (void)sqlite3_exec(db, "PRAGMA cache_size = -128", nullptr, nullptr, nullptr);
        passes = mirliCheckMirl(db, &answer) == mirlOK;
    }
    sqlite3_close(db);
    if (passes) return true;
    QLM_Logger_Log("%s: %s: The copy of the Mirl database failed its check (%s); the backup %s is kept\n", "QLM",
                   "_info_", answer.c_str(), destination.c_str());
    return false;
}

bool IsWriteAheadHeader(const std::vector<unsigned char>& header) {
    return header.size() >= kHeaderBytes && (header[18] == 2 || header[19] == 2);
}

// The file's bytes, read under the read transaction.
bool CopyBytes(ReadTransaction& transaction, sqlite3_int64 size, int fd) {
    std::vector<unsigned char> chunk(kCopyChunk);
    for (sqlite3_int64 offset = 0; offset < size;) {
        const int count = static_cast<int>(std::min<sqlite3_int64>(size - offset, kCopyChunk));
        if (!transaction.read(chunk.data(), count, offset) || !Platform::WriteAll(fd, chunk.data(), count))
            return false;
        offset += count;
    }
    return true;
}

// A database in write-ahead mode keeps committed pages in its log, beside the file, until a
// checkpoint: its copy is taken through SQLite at the read transaction's snapshot. The copy is
// then marked as a database with a rollback journal, a file of its own: opened by the check or by
// anyone later, it needs no log and makes none beside it.
bool CopyThroughSQLite(ReadTransaction& transaction, int fd) {
    sqlite3* destination = nullptr;
    bool ok = sqlite3_open_v2(mirliDescriptorFileName(fd).c_str(), &destination, SQLITE_OPEN_READWRITE,
                              mirliDescriptorVfs()) == SQLITE_OK &&
              sqlite3_exec(destination, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* backup = sqlite3_backup_init(destination, "main", transaction.connection(), "main");
        ok = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
    }
    sqlite3_close(destination);
    std::vector<unsigned char> header(kHeaderBytes);
    ok = ok && ::pread(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    if (ok && IsWriteAheadHeader(header)) {
        const unsigned char rollbackJournal[2] = {1, 1};
        ok = ::pwrite(fd, rollbackJournal, sizeof rollbackJournal, 18) == static_cast<ssize_t>(sizeof rollbackJournal);
    }
    return ok;
}

// A refresh that cannot be made leaves the previous backup in place; the log says why, or a backup
// would fall behind unseen.
int NotRefreshed(const std::string& destination, const std::string& why) {
    QLM_Logger_Log("%s: %s: The backup %s is not refreshed: %s\n", "QLM", "_info_", destination.c_str(), why.c_str());
    return mirlErrIO;
}

// what, with the system's words for error when there is one.
std::string Because(const char* what, int error) {
    return error == 0 ? what : std::string(what) + " (" + std::strerror(error) + ")";
}

// Copies the database into a new file beside the backup, checks it and renames it over the
// backup; on any failure the old backup stays as it was.
int WriteCheckedCopy(ReadTransaction& transaction, sqlite3_int64 size, bool writeAhead, const struct stat& sourceInfo,
                     int folderFd, const std::string& destination) {
    std::string name;
    int fd = CreateTemporary(folderFd, name);
    if (fd < 0) return NotRefreshed(destination, Because("no new copy can be made beside it", errno));

    std::string why;  // the step that failed, for the log; a copy that failed its check is logged already
    auto failed = [&why](const std::string& step) {
        if (why.empty()) why = step;
        return false;
    };
    bool ok = ::fchmod(fd, sourceInfo.st_mode & 07777) == 0 || failed(Because("the copy's mode cannot be set", errno));
    if (ok && ::geteuid() == 0)
        ok = (::fchown(fd, sourceInfo.st_uid, sourceInfo.st_gid) == 0 &&
              ::fchmod(fd, sourceInfo.st_mode & 07777) == 0) ||
             failed(Because("the copy's owner cannot be set", errno));
    mirliBackupStepReached(mirliBackupCopyMade);
    errno = 0;  // a failed read through SQLite may leave none
    ok = ok && ((writeAhead ? CopyThroughSQLite(transaction, fd) : CopyBytes(transaction, size, fd)) ||
                failed(Because("the database cannot be copied", errno)));
    const struct timespec times[2] = {{0, UTIME_OMIT}, sourceInfo.st_mtim};
    ok = ok && (::futimens(fd, times) == 0 || failed(Because("the copy's time cannot be set", errno)));
    if (ok) mirliBackupStepReached(mirliBackupCopyWritten);
    ok = ok && CopyPassesCheck(fd, destination);
    if (ok) mirliBackupStepReached(mirliBackupCopyChecked);
    // The data must be on the disk before the new name is: after a crash the backup's name then
    // leads to the old copy or to the whole new one. The folder itself is not synced: a rename
    // lost in a crash leaves the older, valid backup, and the next commit writes it anew.
    ok = ok && (::fdatasync(fd) == 0 || failed(Because("the copy cannot be written to the disk", errno)));
    ok = (::close(fd) == 0 || failed(Because("the copy cannot be written to the disk", errno))) && ok;
    ok = ok && (::renameat(folderFd, name.c_str(), folderFd, mirli::dbName) == 0 ||
                failed(Because("the copy cannot take its name", errno)));
    if (!ok) {
        ::unlinkat(folderFd, name.c_str(), 0);
        return why.empty() ? mirlErrIO : NotRefreshed(destination, why);
    }
    return mirlOK;
}

int RefreshBackup(sqlite3* sessionConnection) {
    BackupPaths paths;
    if (!FindBackupPaths(paths)) return mirlErrNotFound;
    struct stat sourceInfo;
    if (::lstat(paths.source.c_str(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) return mirlErrNotFound;
    // The folder is held before the database is read, never the other way round, so a refresh
    // waiting for the folder holds no lock that a writer of the database waits for.
    MirliBackupFolder folder(paths.folder);
    if (folder.result() != mirlOK) return folder.result();
    mirliBackupStepReached(mirliBackupLocked);

    ReadTransaction transaction(paths.source, sessionConnection);
    if (transaction.result() != mirlOK) {
        NotRefreshed(paths.destination, "the Mirl database " + paths.source + " cannot be read (error " +
                                            std::to_string(transaction.result()) + ")");
        return transaction.result();
    }
    // Taken again under the read transaction, while no writer can change the file.
    if (::lstat(paths.source.c_str(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) return mirlErrNotFound;
    sqlite3_int64 size = 0;
    std::vector<unsigned char> header;
    if (transaction.size(size) && size >= 0) {
        header.resize(static_cast<std::size_t>(std::min<sqlite3_int64>(size, kHeaderBytes)));
        if (!header.empty() && !transaction.read(header.data(), static_cast<int>(header.size()), 0)) size = -1;
    }
    if (size < 0) return NotRefreshed(paths.destination, "the Mirl database " + paths.source + " cannot be read");
    if (!LooksLikeWholeDatabase(header, size))
        return NotRefreshed(paths.destination, "the Mirl database " + paths.source + " is no whole database file");
    // Left by interrupted refreshes and by the checks of earlier copies; gone also when the backup
    // is current, so they never pile up.
    RemoveLeftovers(folder.fd());
    if (BackupIsCurrent(folder.fd(), header, size, sourceInfo)) return mirlOK;
    // A copy is never renamed over a folder: what it holds is someone's, and stays.
    struct stat standing;
    if (::fstatat(folder.fd(), mirli::dbName, &standing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(standing.st_mode))
        return NotRefreshed(paths.destination, "a folder stands at its name, and is left as it is");
    return WriteCheckedCopy(transaction, size, IsWriteAheadHeader(header), sourceInfo, folder.fd(), paths.destination);
}

}  // namespace

int mirlBackup() { return RefreshBackup(nullptr); }

int mirliBackupAfterCommit(const mirliSession* session) {
    const bool holdsMirl = session != nullptr && session->kind == mirliKindMirl && session->store != nullptr &&
                           session->store->status == mirlOK;
    return RefreshBackup(holdsMirl ? session->store->db : nullptr);
}
