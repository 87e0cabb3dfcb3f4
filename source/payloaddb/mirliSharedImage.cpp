#include "mirliSharedImage.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "MirliDataStore.h"
#include "Platform/WriteAll.h"
#include "mirlResult.h"
#include "mirliFileUtils.h"
#include "mirliSharedJournal.h"

namespace {

typedef mirliSharedImage::Deadline Deadline;

// SQLite's lock bytes in a database file (its "unix" locking): readers hold the shared range,
// a writer the reserved byte, then the pending byte, then the whole shared range while it writes.
const off_t kPendingByte = 0x40000000;
const off_t kReservedByte = kPendingByte + 1;
const off_t kSharedFirst = kPendingByte + 2;
const off_t kSharedSize = 510;

// Sets a lock of type on [start, start + length) of the open file: an open file description's lock,
// which the close of another descriptor of the same file in this process never drops, as it would
// drop a process's own record locks. Waits for a lock held elsewhere until deadline, the one
// deadline of the whole open or write-back, so that waits never add up.
bool Lock(int fd, short type, off_t start, off_t length, Deadline deadline) {
    for (;;) {
        struct flock lock = {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Unlock(int fd) { (void)Lock(fd, F_UNLCK, 0, 0, Deadline()); }

// SQLite's exclusive lock, taken as its own writers take it.
bool LockExclusive(int fd, Deadline deadline) {
    return Lock(fd, F_WRLCK, kReservedByte, 1, deadline) && Lock(fd, F_WRLCK, kPendingByte, 1, deadline) &&
           Lock(fd, F_WRLCK, kSharedFirst, kSharedSize, deadline);
}

// True when another connection holds the reserved byte: a writer alive, whose journal is its own.
bool ReservedHeldElsewhere(int fd) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kReservedByte;
    probe.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

std::string BusyText(const std::string& name) {
    return name + " was held under another connection's lock for the whole " + std::to_string(kMirliBusyTimeoutMs) +
           " ms wait";
}

// Writes all of bytes at offset; false with errno set when it cannot.
bool WriteAt(int fd, const unsigned char* bytes, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t now = ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (now < 0 && errno == EINTR) continue;
        if (now <= 0) return false;
        done += static_cast<std::size_t>(now);
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// This user's own journal, as a write-back makes it (one name, written by nobody else), in a folder
// where nobody else can have put, renamed or replaced it: sticky, or written by this user alone.
bool OwnJournal(const struct stat& journal, int folderFd) {
    struct stat folder;
    const uid_t self = ::geteuid();
    const bool folderKeepsNames = ::fstat(folderFd, &folder) == 0 && (folder.st_uid == self || folder.st_uid == 0) &&
                                  ((folder.st_mode & S_ISVTX) != 0 || (folder.st_mode & 022) == 0);
    return S_ISREG(journal.st_mode) && journal.st_uid == self && journal.st_nlink == 1 &&
           (journal.st_mode & 022) == 0 && folderKeepsNames;
}

// A header that asks for a write-ahead log (its file format versions 2).
bool AsksForLog(const std::vector<unsigned char>& image) {
    return image.size() >= 100 && image[18] == 2 && image[19] == 2;
}

std::string SizeText(long long bytes) { return std::to_string(bytes) + " bytes"; }

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool mirliReadWhole(int fd, std::size_t bound, std::vector<unsigned char>* bytes) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    const std::size_t most = bound + 1;
    const std::size_t size = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    // One byte more than the file holds tells whether it grew meanwhile.
    std::vector<unsigned char> read(std::min(size, bound) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == read.size()) {
            if (read.size() >= most) break;
            read.resize(std::min(most, read.size() * 2));
        }
        const ssize_t now = ::pread(fd, read.data() + got, read.size() - got, static_cast<off_t>(got));
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) return false;
        if (now == 0) break;
        got += static_cast<std::size_t>(now);
    }
    read.resize(got);
    bytes->swap(read);
    return true;
}

mirliSharedImage::~mirliSharedImage() {
    if (mFile >= 0) ::close(mFile);
    if (mFolder >= 0) ::close(mFolder);
}

int mirliSharedImage::read(const std::string& folder, const std::string& name, Deadline deadline, std::string* why) {
    mName = name;
    mJournalName = name + "-journal";
    mFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (mFolder < 0) {
        const int failure = errno;
        *why = "its folder " + folder + (failure == ELOOP || failure == ENOTDIR ? " is a link or no folder"
                                                                             : " cannot be opened: " + std::string(std::strerror(failure)));
        return failure == ELOOP || failure == ENOTDIR ? mirlErrPermission : mirlErrIO;
    }
    // Never waits on a FIFO, never follows a link; a socket the kernel refuses to open.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    mFile = ::openat(mFolder, name.c_str(), O_RDWR | flags);
    mWritable = mFile >= 0;
    if (mFile < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR || errno == ETXTBSY))
        mFile = ::openat(mFolder, name.c_str(), O_RDONLY | flags);
    if (mFile < 0) {
        const int failure = errno;
        if (failure == ENOENT) {
            // No file: an empty copy, made when written; but a journal another user left at its
            // name would be played back by SQLite onto the file made.
            struct stat journal;
            if (journalBeside(&journal) == Journal::kNone) return mirlOK;
            *why = mJournalName + " stands beside it, and is not played back";
            return mirlErrBusy;
        }
        if (failure == ELOOP) {
            *why = name + " is a link";
            return mirlErrPermission;
        }
        if (failure == ENXIO) {
            *why = name + " is no regular file";
            return mirlErrFailed;
        }
        *why = name + " cannot be opened: " + std::strerror(failure);
        return failure == EACCES || failure == EPERM ? mirlErrPermission : mirlErrIO;
    }
    struct stat info;
    if (::fstat(mFile, &info) != 0) {
        *why = Failure(name + " cannot be looked at");
        return mirlErrIO;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = name + " is no regular file";
        return mirlErrFailed;
    }
    // Another name of the file may be another user's link to a file of root's.
    if (info.st_nlink != 1) {
        *why = name + " has other names (hard links)";
        return mirlErrPermission;
    }
    if (info.st_size > kMirliSharedFileMaxBytes) {
        *why = name + " holds " + SizeText(info.st_size) + ", more than the " + SizeText(kMirliSharedFileMaxBytes) +
               " it is read up to";
        return mirlErrDatabase;
    }
    if (!Lock(mFile, F_RDLCK, kSharedFirst, kSharedSize, deadline)) {
        *why = BusyText(name);
        return mirlErrBusy;
    }
    struct stat journal;
    const Journal found = journalBeside(&journal);
    switch (found) {
    case Journal::kNone:
    case Journal::kLiveWriter:
    case Journal::kOwnBesideWriter:
        break;
    case Journal::kOwn:
        if (int played = playBackOwnJournal(journal, deadline, why)) {
            Unlock(mFile);
            return played;
        }
        break;
    case Journal::kForeign:
        Unlock(mFile);
        *why = mJournalName + " stands beside it, left by a write that did not end, and is not played back";
        return mirlErrBusy;
    }
    const bool read = mirliReadWhole(mFile, static_cast<std::size_t>(kMirliSharedFileMaxBytes), &mOnDisk);
    const int readFailure = errno;
    // The journal is read under the same shared lock as the file: no writer changes either meanwhile.
    int played = mirlOK;
    if (read && found == Journal::kOwnBesideWriter) played = playBackOnCopy(journal, why);
    Unlock(mFile);
    if (!read) {
        *why = name + " cannot be read: " + std::strerror(readFailure);
        return mirlErrIO;
    }
    if (mOnDisk.size() > static_cast<std::size_t>(kMirliSharedFileMaxBytes)) {
        *why = name + " grew past the " + SizeText(kMirliSharedFileMaxBytes) + " it is read up to";
        return mirlErrDatabase;
    }
    if (played != mirlOK) return played;
    // A header that asks for a write-ahead log: the copy is read as a file with a rollback journal,
    // since the log beside the file is another user's.
    if (mGivenKept && AsksForLog(mGiven)) mGiven[18] = mGiven[19] = 1;
    mMarksRewritten = !mGivenKept && AsksForLog(mOnDisk);
    return mirlOK;
}

mirliSharedImage::Journal mirliSharedImage::journalBeside(struct stat* journal) {
    if (::fstatat(mFolder, mJournalName.c_str(), journal, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Journal::kNone : Journal::kForeign;
    // An empty journal plays nothing back, and SQLite passes over it.
    if (S_ISREG(journal->st_mode) && journal->st_size == 0) return Journal::kNone;
    if (mFile < 0) return Journal::kForeign;
    // Another connection holds the reserved byte: a writer alive, whose journal is its own and whose
    // pages the file does not hold yet; or anybody at all, since every user may lock the file.
    // A journal of this user's own is then played back on the copy alone (playBackOnCopy).
    if (ReservedHeldElsewhere(mFile))
        return OwnJournal(*journal, mFolder) ? Journal::kOwnBesideWriter : Journal::kLiveWriter;
    // A writer removes its journal before it gives up the reserved byte: a journal still there, the
    // same file, is one nobody is writing.
    struct stat again;
    if (::fstatat(mFolder, mJournalName.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Journal::kNone : Journal::kForeign;
    if (!SameFile(*journal, again)) return Journal::kForeign;
    return OwnJournal(again, mFolder) ? Journal::kOwn : Journal::kForeign;
}

int mirliSharedImage::playBackOwnJournal(const struct stat& journal, Deadline deadline, std::string* why) {
    // As SQLite plays back a hot journal: under the exclusive lock, the journal's pages written
    // back, the file cut to its size before the write, synced, and only then the journal removed.
    if (!mWritable) {
        *why = mJournalName + " stands beside it, and " + mName + " cannot be written by this user to play it back";
        return mirlErrPermission;
    }
    if (!LockExclusive(mFile, deadline)) {
        *why = BusyText(mName);
        return mirlErrBusy;
    }
    mirliJournalPlayback playback;
    if (!readOwnJournal(journal, &playback)) {
        *why = mJournalName + " stands beside it and cannot be read back as this user's own";
        return mirlErrBusy;
    }
    bool written = true;
    for (const auto& page : playback.restore)
        written = written && WriteAt(mFile, page.second.data(), page.second.size(),
                                     static_cast<off_t>(page.first - 1) * playback.pageSize);
    if (playback.valid)
        written = written && ::ftruncate(mFile, static_cast<off_t>(playback.pages) * playback.pageSize) == 0;
    written = written && ::fdatasync(mFile) == 0;
    struct stat named;
    if (!written || ::fstatat(mFolder, mJournalName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(named, journal) || ::unlinkat(mFolder, mJournalName.c_str(), 0) != 0) {
        *why = Failure(mJournalName + " of an earlier write cannot be played back");
        return mirlErrIO;
    }
    return mirlOK;
}

bool mirliSharedImage::readOwnJournal(const struct stat& journal, mirliJournalPlayback* playback) {
    const int fd = ::openat(mFolder, mJournalName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    std::vector<unsigned char> bytes;
    const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && SameFile(opened, journal) && opened.st_nlink == 1 &&
                      opened.st_uid == journal.st_uid && (opened.st_mode & 022) == 0;
    const bool read = same && mirliReadWhole(fd, 2 * static_cast<std::size_t>(kMirliSharedFileMaxBytes), &bytes);
    if (fd >= 0) ::close(fd);
    if (read) *playback = mirliReadJournal(bytes);
    return read;
}

int mirliSharedImage::playBackOnCopy(const struct stat& journal, std::string* why) {
    // Played back as on the file: the journal's pages written in, then the copy cut to the size the
    // file had before the write. A live writer's journal holds the pages the file holds still, and
    // changes nothing; a journal whose write was killed brings back the file as it was. The file and
    // the journal stay as they are, for a later open that can take the exclusive lock.
    mirliJournalPlayback playback;
    if (!readOwnJournal(journal, &playback)) {
        // Gone meanwhile: its writer rolled back, having written nothing to the file.
        if (errno == ENOENT) return mirlOK;
        *why = mJournalName + " stands beside it and cannot be read back as this user's own";
        return mirlErrBusy;
    }
    mGiven = mOnDisk;
    const bool played = mirliPlayBackInMemory(playback, static_cast<std::size_t>(kMirliSharedFileMaxBytes), &mGiven);
    mGivenKept = played && mGiven != mOnDisk;
    if (!mGivenKept) std::vector<unsigned char>().swap(mGiven);
    if (played) return mirlOK;
    *why = mJournalName + " stands beside it and would make the file larger than it is read up to";
    return mirlErrDatabase;
}

bool mirliSharedImage::attach(sqlite3* db) {
    const std::vector<unsigned char>& given = bytes();
    if (given.empty()) return true;  // the connection's own empty database
    // SQLite's copy, the one it changes; the bytes read stay as they were, to tell what changed.
    const sqlite3_int64 size = static_cast<sqlite3_int64>(given.size());
    unsigned char* copy = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
    if (copy == nullptr) return false;
    std::memcpy(copy, given.data(), given.size());
    if (mMarksRewritten) copy[18] = copy[19] = 1;
    return sqlite3_deserialize(db, "main", copy, size, size,
                               SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) == SQLITE_OK;
}

bool mirliSharedImage::holdsWhatWasGiven(const unsigned char* data, std::size_t size) const {
    const std::vector<unsigned char>& given = bytes();
    if (size != given.size()) return false;
    if (size == 0) return true;
    if (!mMarksRewritten) return std::memcmp(data, given.data(), size) == 0;
    return std::memcmp(data, given.data(), 18) == 0 && data[18] == 1 && data[19] == 1 &&
           std::memcmp(data + 20, given.data() + 20, size - 20) == 0;
}

int mirliSharedImage::publish(sqlite3* db, Deadline deadline, std::string* why) {
    // SQLite's own bytes of the copy, not a copy of them; a database that was given no bytes (a new
    // file's) is held in SQLite's pages, and only then copied, at the size of a new file.
    sqlite3_int64 size = 0;
    unsigned char* owned = nullptr;
    const unsigned char* data = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (data == nullptr) {
        owned = sqlite3_serialize(db, "main", &size, 0);
        if (owned == nullptr && size > 0) {
            *why = "its copy in memory cannot be taken";
            return mirlErrNoMemory;
        }
        data = owned;
    }
    const std::size_t length = data != nullptr ? static_cast<std::size_t>(size) : 0;
    int result = mirlOK;
    if (!holdsWhatWasGiven(data, length)) {
        result = mFile < 0 ? make(data, length, why) : rewrite(data, length, deadline, why);
        if (result == mirlOK) {
            // The file now holds what SQLite holds.
            mOnDisk.assign(data, data + length);
            std::vector<unsigned char>().swap(mGiven);
            mGivenKept = false;
            mMarksRewritten = false;
        }
    }
    sqlite3_free(owned);
    return result;
}

int mirliSharedImage::make(const unsigned char* image, std::size_t size, std::string* why) {
    // Made without a name, whole, and then linked to its name: nobody ever reads it half written,
    // and a name somebody took meanwhile is never replaced.
    int fd = ::openat(mFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = ::openat(mFolder, mName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int failure = errno;
        *why = mName + (failure == EEXIST ? " was made by somebody else meanwhile"
                                          : " cannot be made: " + std::string(std::strerror(failure)));
        return failure == EEXIST ? mirlErrBusy : failure == EACCES || failure == EPERM ? mirlErrPermission : mirlErrIO;
    }
    bool written = Platform::WriteAll(fd, image, size) && ::fsync(fd) == 0;
    const int writeFailure = errno;
    if (written) mirliSetSharedAccessOf(fd);
    if (written && unnamed) {
        char procName[64];
        std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, procName, mFolder, mName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int failure = errno;
            ::close(fd);
            *why = mName + (failure == EEXIST ? " was made by somebody else meanwhile"
                                              : " cannot be given its name: " + std::string(std::strerror(failure)));
            return failure == EEXIST ? mirlErrBusy : mirlErrIO;
        }
    }
    if (!written) {
        // Only a file this open made itself, still of mode 0600 and root's, is taken back.
        if (!unnamed) (void)::unlinkat(mFolder, mName.c_str(), 0);
        ::close(fd);
        *why = mName + " cannot be written: " + std::strerror(writeFailure);
        return mirlErrIO;
    }
    mFile = fd;
    mWritable = true;
    return mirlOK;
}

int mirliSharedImage::rewrite(const unsigned char* image, std::size_t size, Deadline deadline, std::string* why) {
    if (!mWritable) {
        *why = mName + " cannot be written by this user";
        return mirlErrPermission;
    }
    // SQLite's exclusive lock, as its own writers take it: no reader of the installer host's reads a
    // page half written, no other writer writes meanwhile, and nobody takes the journal for a hot one.
    if (!LockExclusive(mFile, deadline)) {
        Unlock(mFile);
        *why = BusyText(mName);
        return mirlErrBusy;
    }
    struct stat own, named;
    int result = mirlOK;
    if (::fstat(mFile, &own) != 0 || ::fstatat(mFolder, mName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(own, named) || own.st_nlink != 1) {
        *why = mName + " is no longer the one file of that name that was read";
        result = mirlErrBusy;
    } else if (!mirliFileHolds(mFile, mOnDisk)) {
        *why = mName + " was changed by another connection since it was read";
        result = mirlErrBusy;
    } else {
        result = writeJournaled(image, size, why);
    }
    Unlock(mFile);
    return result;
}

int mirliSharedImage::writeJournaled(const unsigned char* image, std::size_t size, std::string* why) {
    std::uint32_t nonce = 0, records = 0;
    std::vector<unsigned char> journal;
    if (::getrandom(&nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce) ||
        !mirliBuildJournal(mOnDisk, image, size, nonce, &journal, &records)) {
        *why = mName + " cannot be given a journal for its write";
        return mirlErrIO;
    }
    // The journal's name is taken only when free: one somebody else holds is never written over.
    const int create = O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(mFolder, mJournalName.c_str(), create, 0644);
    int failure = errno;
    // An empty journal of this user's own is what a write killed before its journal held a byte
    // leaves; it plays nothing back, and is taken away.
    struct stat left;
    if (fd < 0 && failure == EEXIST && ::fstatat(mFolder, mJournalName.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
        left.st_size == 0 && OwnJournal(left, mFolder) && ::unlinkat(mFolder, mJournalName.c_str(), 0) == 0) {
        fd = ::openat(mFolder, mJournalName.c_str(), create, 0644);
        failure = errno;
    }
    if (fd < 0) {
        *why = mJournalName + (failure == EEXIST ? " stands beside it" : " cannot be made: " + std::string(std::strerror(failure)));
        return failure == EEXIST ? mirlErrBusy : mirlErrIO;
    }
    struct stat made = {};
    unsigned char count[4];
    mirliPutJournalNumber(records, count);
    // The journal whole and synced, its name synced into the folder, and only then its page count,
    // synced again, before the first page of the file is written over.
    bool journaled = ::fchmod(fd, 0644) == 0 && ::fstat(fd, &made) == 0 &&
                     WriteAt(fd, journal.data(), journal.size(), 0) && ::fsync(fd) == 0 && ::fsync(mFolder) == 0 &&
                     WriteAt(fd, count, sizeof count, kMirliJournalCountOffset) && ::fsync(fd) == 0;
    int result = mirlOK;
    if (!journaled) {
        *why = Failure(mJournalName + " cannot be written");
        result = mirlErrIO;
    } else if (!WriteAt(mFile, image, size, 0) || ::ftruncate(mFile, static_cast<off_t>(size)) != 0 ||
               ::fdatasync(mFile) != 0) {
        // The journal stays: whoever opens the file next plays it back and finds it as it was.
        *why = Failure(mName + " cannot be written");
        ::close(fd);
        return mirlErrIO;
    }
    // Removing the journal commits the write; this process's own file only, which nobody else can
    // have renamed or replaced in the shared folder.
    struct stat named;
    if (::fstatat(mFolder, mJournalName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, made) ||
        ::unlinkat(mFolder, mJournalName.c_str(), 0) != 0) {
        if (result == mirlOK) {
            *why = Failure(mJournalName + " cannot be removed after the write");
            result = mirlErrIO;
        }
    }
    ::close(fd);
    return result;
}

void mirliSharedImage::setAccess() {
    if (mFolder >= 0) mirliSetSharedAccessOf(mFolder);
    if (mFile >= 0) mirliSetSharedAccessOf(mFile);
}
