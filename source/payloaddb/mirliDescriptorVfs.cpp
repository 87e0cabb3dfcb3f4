/*
 * Gives SQLite a VFS whose database file is a descriptor the process already has open. The name
 * passed to SQLite carries the descriptor's number; Open parses it back and stores it in the file
 * object, and the read, write, truncate and size methods work on that descriptor. Locking,
 * syncing, deleting and existence checks are answered without any system call, while time,
 * randomness and library loading go to the default VFS kept in pAppData. mirliDescriptorVfs
 * registers the whole set and has to succeed before a connection can ask for it.
 */
#include "mirliDescriptorVfs.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sqlite3.h>

namespace {

const char kVfsName[] = "mirli-descriptor";
const char kNamePrefix[] = "mirli-fd:";

// SQLite allocates this object and handles it as an sqlite3_file, so base must stay the first
// member for the casts to hold.
struct DescriptorFile {
    sqlite3_file base;
    int fd;
};

int FdOf(sqlite3_file* file) { return reinterpret_cast<DescriptorFile*>(file)->fd; }

int Close(sqlite3_file*) { return SQLITE_OK; }

// Reads at an explicit offset until the request is met or the file ends. With a 6000-byte file,
// 4096 bytes wanted at offset 4096 yield 1904, then 0, and the other 2192 are zeroed.
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    char* out = static_cast<char*>(buffer);
    int done = 0;
    while (done < amount) {
        ssize_t got = ::pread(FdOf(file), out + done, static_cast<size_t>(amount - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SQLITE_IOERR_READ;
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    if (done == amount) return SQLITE_OK;
    // SQLite expects the part past the end zeroed.
    std::memset(out + done, 0, static_cast<size_t>(amount - done));
    // A code of its own, because SQLite accepts a short read where a real read error would fail
    // the statement, as with a new, empty database.
    return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    const char* in = static_cast<const char*>(buffer);
    int done = 0;
    while (done < amount) {
        ssize_t put = ::pwrite(FdOf(file), in + done, static_cast<size_t>(amount - done), offset + done);
        if (put < 0 && errno == EINTR) continue;
        // Zero bytes written counts as a failure too, otherwise the loop could spin without
        // progress.
        if (put <= 0) return SQLITE_IOERR_WRITE;
        done += static_cast<int>(put);
    }
    return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return ::ftruncate(FdOf(file), size) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

// The owner of the descriptor syncs the file once it is whole, before it gives it its name.
int Sync(sqlite3_file*, int) { return SQLITE_OK; }

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    struct stat info;
    if (::fstat(FdOf(file), &info) != 0) return SQLITE_IOERR_FSTAT;
    *size = info.st_size;
    return SQLITE_OK;
}

// The file has one user (see the header): there is nobody to lock against.
int Lock(sqlite3_file*, int) { return SQLITE_OK; }
int Unlock(sqlite3_file*, int) { return SQLITE_OK; }
int CheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}

// Tells SQLite the request is not handled here, so it falls back on its own behaviour.
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 4096; }
int DeviceCharacteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods* Methods() {
    static const sqlite3_io_methods methods = [] {
        sqlite3_io_methods m;
        std::memset(&m, 0, sizeof m);
        // Version 1 ends the table before the shared-memory and mapping methods, so SQLite does
        // not call them.
        m.iVersion = 1;
        m.xClose = Close;
        m.xRead = Read;
        m.xWrite = Write;
        m.xTruncate = Truncate;
        m.xSync = Sync;
        m.xFileSize = FileSize;
        m.xLock = Lock;
        m.xUnlock = Unlock;
        m.xCheckReservedLock = CheckReservedLock;
        m.xFileControl = FileControl;
        m.xSectorSize = SectorSize;
        m.xDeviceCharacteristics = DeviceCharacteristics;
        return m;
    }();
    return &methods;
}

sqlite3_vfs* DefaultOf(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// The descriptor a name made by mirliDescriptorFileName stands for; -1 for any other name.
int ParseName(const char* name) {
    const std::size_t prefix = sizeof kNamePrefix - 1;
    if (name == nullptr || std::strncmp(name, kNamePrefix, prefix) != 0) return -1;
    const char* digits = name + prefix;
    // strtol would skip blanks and take a sign, so the first character must be a digit.
    if (*digits < '0' || *digits > '9') return -1;
    char* end = nullptr;
    errno = 0;
    long fd = std::strtol(digits, &end, 10);
    // Refuses overflow, trailing text and numbers too big for an int: "mirli-fd:7" gives 7,
    // "mirli-fd:7-journal" gives -1.
    if (errno != 0 || *end != '\0' || fd > INT_MAX) return -1;
    return static_cast<int>(fd);
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    // Null methods tell SQLite that the file did not open, so it will not call xClose after a
    // failure.
    file->pMethods = nullptr;
    // SQLite's unnamed temporary files live where the default VFS puts them.
    if (name == nullptr) return DefaultOf(vfs)->xOpen(DefaultOf(vfs), name, file, flags, outFlags);
    const int fd = ParseName(name);
    // Nothing but the file itself: no journal or log is ever made beside it.
    if (fd < 0 || (flags & SQLITE_OPEN_MAIN_DB) == 0) return SQLITE_CANTOPEN;
    reinterpret_cast<DescriptorFile*>(file)->fd = fd;
    file->pMethods = Methods();
    if (outFlags != nullptr) *outFlags = flags;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }

// Reports every name as absent, so SQLite finds no leftover journal to roll back.
int Access(sqlite3_vfs*, const char*, int, int* result) {
    *result = 0;
    return SQLITE_OK;
}

// The name is passed on unchanged, since making it an absolute path would hide the prefix
// ParseName looks for.
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
}

void* DlOpen(sqlite3_vfs* vfs, const char* name) { return DefaultOf(vfs)->xDlOpen(DefaultOf(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { DefaultOf(vfs)->xDlError(DefaultOf(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return DefaultOf(vfs)->xDlSym(DefaultOf(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { DefaultOf(vfs)->xDlClose(DefaultOf(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return DefaultOf(vfs)->xRandomness(DefaultOf(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) { return DefaultOf(vfs)->xSleep(DefaultOf(vfs), microseconds); }
int CurrentTime(sqlite3_vfs* vfs, double* now) { return DefaultOf(vfs)->xCurrentTime(DefaultOf(vfs), now); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return DefaultOf(vfs)->xGetLastError(DefaultOf(vfs), size, out);
}
// The field exists only from version 2 on; otherwise days become milliseconds, 0.5 giving
// 43200000.
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    sqlite3_vfs* base = DefaultOf(vfs);
    if (base->iVersion >= 2 && base->xCurrentTimeInt64 != nullptr) return base->xCurrentTimeInt64(base, now);
    double days = 0;
    int rc = base->xCurrentTime(base, &days);
    *now = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

}  // namespace

std::string mirliDescriptorFileName(int fd) { return kNamePrefix + std::to_string(fd); }

// Registration is tried once, even with several threads calling, and a failure is remembered:
// later calls return null as well. The structure is static because SQLite keeps the pointer to it.
const char* mirliDescriptorVfs() {
    static std::once_flag registered;
    static bool ok = false;
    static sqlite3_vfs vfs;
    std::call_once(registered, [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr) return;
        std::memset(&vfs, 0, sizeof vfs);
        vfs.iVersion = 2;
        // The same buffer must also hold the default VFS's file object, which Open has it fill for
        // unnamed temporary files.
        vfs.szOsFile = std::max(static_cast<int>(sizeof(DescriptorFile)), base->szOsFile);
        vfs.mxPathname = base->mxPathname;
        vfs.zName = kVfsName;
        vfs.pAppData = base;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        // The 0 leaves the process's default VFS in place, so only connections naming this one use
        // it.
        ok = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return ok ? kVfsName : nullptr;
}
