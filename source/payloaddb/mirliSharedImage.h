// A database file every user may write (the QDX cache), read and written without SQLite ever
// opening it or anything beside it. SQLite plays back a journal it finds beside a database and then
// deletes the super-journal that journal names; in a folder every user writes, that would let any
// user have root overwrite the database with pages of its choice and delete any file it names. So
// the file, checked to be one plain file of one name and of a bounded size, is copied into memory,
// and SQLite works on that private copy only: the schema checked is the schema read. A journal of
// another user's beside the file is never read, played back or removed: the file is then not used.
// A copy that was changed is written back through the descriptor the bytes came from, only while
// the file still holds exactly the bytes read, under SQLite's locks and with a rollback journal of
// this process's own in SQLite's format (mirliSharedJournal.h), so that a crash at any moment leaves
// every SQLite user the old file or the new one whole. A missing file is made whole in the folder
// before it gets its name.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <sqlite3.h>

#include "mirliSharedJournal.h"

// The largest shared file that is read, in bytes: far more than any cache of domain data holds.
constexpr long long kMirliSharedFileMaxBytes = 32LL << 20;

// The whole file open on fd into *bytes, read in proportion to its size (growing while the file
// grows) and never past bound + 1 bytes, so that a file over the bound is told by its size. False
// when it cannot be read (errno tells why).
bool mirliReadWhole(int fd, std::size_t bound, std::vector<unsigned char>* bytes);

class mirliSharedImage {
public:
    mirliSharedImage() = default;
    ~mirliSharedImage();
    mirliSharedImage(const mirliSharedImage&) = delete;
    mirliSharedImage& operator=(const mirliSharedImage&) = delete;

    typedef std::chrono::steady_clock::time_point Deadline;

    // Reads name in folder (the folder itself opened without following a link at its name), taking
    // SQLite's shared lock on the file for the copy so that no writer of the installer host's is
    // caught halfway; every lock wait ends by deadline (then 14). A journal beside the file that no
    // live writer holds (a hot journal, or anything else at its name) is played back only when it is
    // this process's user's own, made as a write-back makes it, in a folder where nobody else can
    // put or replace a name; any other gives 14 and is left as it is. While another connection holds
    // SQLite's reserved lock (which any user can take), a journal of this user's own is played back
    // on the copy only, and the file and the journal are left for a later open. 0 when the bytes are
    // read, or no file is there (the copy is then empty); otherwise the code, and in *why what
    // stands there.
    int read(const std::string& folder, const std::string& name, Deadline deadline, std::string* why);
    // The bytes SQLite is given, but for the two bytes of the header that ask for a write-ahead log,
    // which attach gives SQLite as a rollback journal's.
    const std::vector<unsigned char>& bytes() const { return mGivenKept ? mGiven : mOnDisk; }
    // Gives db's main database the bytes read (db being a new in-memory connection). False when
    // SQLite refuses them.
    bool attach(sqlite3* db);
    // Writes what db's main database holds now, when it differs from what it was given (compared
    // with SQLite's own bytes, never a copy of them): a missing file is made (mode 0600 until it
    // is whole, then the shared rights) and given its name only when nothing has taken that name
    // meanwhile; an existing file is rewritten under SQLite's exclusive
    // lock, only while it is the file read, of one name, holding exactly the bytes read. 0 when
    // written or nothing was to write; otherwise 14 (another connection changed or holds the file),
    // 11 (it cannot be written), 4 or 3, with why in *why.
    // Each lock wait ends by deadline. A rewrite first writes and syncs the journal beside the file
    // (made with O_EXCL, mode 0644: a name somebody else holds makes it 14), then the file, and then
    // removes the journal, all under the exclusive lock.
    int publish(sqlite3* db, Deadline deadline, std::string* why);
    // The shared rights (folder 01777, file 0666, and as root the owner root and the administrators'
    // group) on the folder and the file read or made, through their descriptors.
    void setAccess();

private:
    enum class Journal { kNone, kLiveWriter, kOwnBesideWriter, kOwn, kForeign };
    Journal journalBeside(struct stat* journal);
    bool readOwnJournal(const struct stat& journal, mirliJournalPlayback* playback);
    int playBackOwnJournal(const struct stat& journal, Deadline deadline, std::string* why);
    int playBackOnCopy(const struct stat& journal, std::string* why);
    bool holdsWhatWasGiven(const unsigned char* data, std::size_t size) const;
    int make(const unsigned char* image, std::size_t size, std::string* why);
    int rewrite(const unsigned char* image, std::size_t size, Deadline deadline, std::string* why);
    int writeJournaled(const unsigned char* image, std::size_t size, std::string* why);

    int mFolder = -1;
    int mFile = -1;  // -1: there was no file
    bool mWritable = false;
    std::string mName;
    std::string mJournalName;
    // The file's bytes as last read or written. SQLite is given them (in a copy of its own, which it
    // changes), unless a journal was played back on the copy alone: what it was given is then kept
    // apart, and the file is not written until an open plays the journal back on it.
    std::vector<unsigned char> mOnDisk;
    std::vector<unsigned char> mGiven;
    bool mGivenKept = false;
    bool mMarksRewritten = false;  // SQLite was given mOnDisk as a file with a rollback journal
};
