// A database file every user may write (the QDX cache), read and written without SQLite ever
// opening it or anything beside it. SQLite plays back a journal it finds beside a database and then
// deletes the super-journal that journal names; in a folder every user writes, that would let any
// user have root overwrite the database with pages of its choice and delete any file it names. So
// the file, checked to be one plain file of one name and of a bounded size, is copied into memory,
// and SQLite works on that private copy only: no journal, log or other name in the folder is looked
// at, and the schema checked is the schema read. A copy that was changed is written back through
// the descriptor the bytes came from, only while the file still holds exactly the bytes read; a
// missing file is made whole in the folder before it gets its name.
#pragma once

#include <string>
#include <vector>

#include <sqlite3.h>

// The largest shared file that is read, in bytes: far more than any cache of domain data holds.
constexpr long long kMirliSharedFileMaxBytes = 32LL << 20;

class mirliSharedImage {
public:
    mirliSharedImage() = default;
    ~mirliSharedImage();
    mirliSharedImage(const mirliSharedImage&) = delete;
    mirliSharedImage& operator=(const mirliSharedImage&) = delete;

    // Reads name in folder (the folder itself opened without following a link at its name), taking
    // SQLite's shared lock on the file for the copy so that no writer of the installer host's is
    // caught halfway; a lock held past the busy timeout gives 14. 0 when the bytes are read, or no
    // file is there (the copy is then empty); otherwise the code, and in *why what stands there.
    int read(const std::string& folder, const std::string& name, std::string* why);
    // Gives db's main database the bytes read (db being a new in-memory connection). False when
    // SQLite refuses them.
    bool attach(sqlite3* db);
    // Writes what db's main database holds now, when it differs from what was read: a missing file
    // is made (mode 0600 until it is whole, then the shared rights) and given its name only when
    // nothing has taken that name meanwhile; an existing file is rewritten under SQLite's exclusive
    // lock, only while it is the file read, of one name, holding exactly the bytes read. 0 when
    // written or nothing was to write; otherwise 14 (another connection changed or holds the file),
    // 11 (it cannot be written), 4 or 3, with why in *why.
    int publish(sqlite3* db, std::string* why);
    // The shared rights (folder 01777, file 0666, and as root the owner root and the administrators'
    // group) on the folder and the file read or made, through their descriptors.
    void setAccess();

private:
    int make(const std::vector<unsigned char>& image, std::string* why);
    int rewrite(const std::vector<unsigned char>& image, std::string* why);

    int mFolder = -1;
    int mFile = -1;  // -1: there was no file
    bool mWritable = false;
    std::string mName;
    std::vector<unsigned char> mOnDisk;  // the file's bytes as last read or written
    std::vector<unsigned char> mGiven;   // what SQLite was given, or wrote last
};
