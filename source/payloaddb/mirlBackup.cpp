// The backup copy of the installed-payload database: a byte copy of mirl.db in the backup
// folder, refreshed after every commit.
#include "mirlSession.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <sqlite3.h>

#include "mirliFileUtils.h"
#include "mirliNames.h"

namespace {

constexpr std::size_t kCopyChunk = 16384;
const char kSQLiteHeader[] = "SQLite format 3";  // with its NUL: the file's first 16 bytes

unsigned ReadBigEndian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// A copy only replaces the backup when it looks like a whole database file: the SQLite header,
// a valid page size, whole pages, and (where the header records it) every page present.
bool LooksLikeWholeDatabase(const unsigned char* header, std::size_t headerBytes,
                            sqlite3_int64 size) {
    if (headerBytes < 100 || std::memcmp(header, kSQLiteHeader, 16) != 0) return false;
    unsigned pageSize = ReadBigEndian(header + 16, 2);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return false;
    if (size % pageSize != 0) return false;
    const unsigned pageCount = ReadBigEndian(header + 28, 4);
    const bool countValid = pageCount != 0 && std::memcmp(header + 24, header + 92, 4) == 0;
    if (countValid && static_cast<sqlite3_int64>(pageCount) * pageSize > size) return false;
    return true;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Holds a read transaction on the database file, so no commit of any process changes it while
// its bytes are copied; the bytes are read through the connection's own file handle, because
// opening and closing the file a second time would drop this process's locks on it.
class ReadTransaction {
public:
    explicit ReadTransaction(const std::string& path) {
        int opened = sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READONLY, nullptr);
        if (opened != SQLITE_OK) {
            mResult = mirliSQLiteErrorMap(opened);
            return;
        }
        sqlite3_busy_timeout(mDb, kMirliBusyTimeoutMs);
        mResult = run("BEGIN");
        if (mResult == mirlOK) mResult = run("SELECT count(*) FROM sqlite_master");
        if (mResult == mirlOK &&
            sqlite3_file_control(mDb, "main", SQLITE_FCNTL_FILE_POINTER, &mFile) != SQLITE_OK)
            mResult = mirlErrIO;
        if (mResult == mirlOK && (mFile == nullptr || mFile->pMethods == nullptr))
            mResult = mirlErrIO;
    }
    ~ReadTransaction() {
        if (mDb == nullptr) return;
        if (!sqlite3_get_autocommit(mDb)) run("COMMIT");
        sqlite3_close(mDb);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

    int result() const { return mResult; }
    bool size(sqlite3_int64& bytes) { return mFile->pMethods->xFileSize(mFile, &bytes) == SQLITE_OK; }
    bool read(unsigned char* buffer, int count, sqlite3_int64 offset) {
        return mFile->pMethods->xRead(mFile, buffer, count, offset) == SQLITE_OK;
    }

private:
    int run(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(mDb, sql, -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            do {
                rc = sqlite3_step(statement);
            } while (rc == SQLITE_ROW);
            int finalized = sqlite3_finalize(statement);
            if (rc == SQLITE_DONE) rc = finalized;
        }
        return mirliSQLiteErrorMap(rc);
    }

    sqlite3* mDb = nullptr;
    sqlite3_file* mFile = nullptr;
    int mResult = mirlOK;
};

// Copies source into a new file beside destination and renames it over destination; on any
// failure the old destination stays as it was.
int RefreshCopy(const std::string& source, const std::string& folder,
                const std::string& destination) {
    struct stat sourceInfo;
    if (::lstat(source.c_str(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode))
        return mirlErrNotFound;

    ReadTransaction transaction(source);
    if (transaction.result() != mirlOK) return transaction.result();
    sqlite3_int64 size = 0;
    if (!transaction.size(size) || size < 0) return mirlErrIO;

    std::string temporary;
    if (!mirliPathAppend(folder, std::string(mirli::dbName) + ".XXXXXX", temporary))
        return mirlErrIO;
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return mirlErrIO;
    temporary = name.data();

    bool ok = ::fchmod(fd, sourceInfo.st_mode & 07777) == 0;
    if (ok && ::geteuid() == 0)
        ok = ::fchown(fd, sourceInfo.st_uid, sourceInfo.st_gid) == 0 &&
             ::fchmod(fd, sourceInfo.st_mode & 07777) == 0;
    std::vector<unsigned char> header;
    std::vector<unsigned char> chunk(kCopyChunk);
    for (sqlite3_int64 offset = 0; ok && offset < size;) {
        const int count = static_cast<int>(
            size - offset < static_cast<sqlite3_int64>(kCopyChunk) ? size - offset : kCopyChunk);
        ok = transaction.read(chunk.data(), count, offset) && WriteAll(fd, chunk.data(), count);
        if (ok && header.size() < 100)
            header.insert(header.end(), chunk.begin(),
                          chunk.begin() + std::min<std::size_t>(count, 100 - header.size()));
        offset += count;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && LooksLikeWholeDatabase(header.data(), header.size(), size);
    ok = ok && ::rename(temporary.c_str(), destination.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return mirlErrIO;
    }
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        (void)::fsync(folderFd);
        ::close(folderFd);
    }
    return mirlOK;
}

}  // namespace

int mirlBackup() {
    std::string source;
    if (!mirliDatabaseFilePath(mirliKindMirl, source) || !mirliFileExists(source) ||
        mirliIsLink(source))
        return mirlErrNotFound;
    std::string base, folder, destination;
    if (!mirliDbPath(base) || !mirliPathAppend(base, mirli::dbBackupDir, folder) ||
        !mirliPathAppend(folder, mirli::dbName, destination))
        return mirlErrNotFound;
    if (!mirliDirectoryExists(folder)) {
        int created = mirliCreateDirectory(folder);
        if (created != mirlOK) return created;
    }
    return RefreshCopy(source, folder, destination);
}
