// Opening what a copy takes from a patch folder, which another user may own and change while root
// copies it: no symbolic link followed at any level, nothing that could hold a read (a FIFO, a
// device, another file system), and each entry the one its folder's listing saw.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace PatchFolderEntries {

// What a listing saw of an entry, to know it again when the copy opens it.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;  // regular files only
};

Identity IdentityOf(const struct stat& info);

// How opening the top folder of a copy ended.
enum class TopFolder {
    kOpened,   // *fd is the folder, open for listing
    kMissing,  // nothing to list there: no such entry, or one that is no folder
    kRefused,  // a symbolic link on the way or at the end, or a folder on another file system than
               // the folder that holds it; *why says which
};

// Opens the folder at path for listing. No component may be a symbolic link, and the folder must
// lie on the file system of the folder that holds it, as every entry below it must lie on its own.
TopFolder OpenTopFolder(const std::string& path, int* fd, std::string* why);

// Opens the folder name inside the open folder parent, on device, without following a link; when
// listed is given it must be the folder that a listing saw. -1 with why otherwise.
int OpenFolder(int parent, const std::string& name, dev_t device, const Identity* listed, Identity* opened,
               std::string* why);

// What a listing learns of an entry that is to be copied as a file, without opening it: true with
// its identity for a regular file on device; false with why for anything else (a link, a FIFO, a
// socket, a device, a file of another file system, an entry that is gone).
bool ListFile(int parent, const std::string& name, dev_t device, Identity* identity, std::string* why);

// Opens the regular file name inside parent for reading, on device, never following a link and
// never waiting (a FIFO swapped in opens at once, and is refused); when listed is given it must be
// the file, of the size, that a listing saw. *info is its status. -1 with why otherwise.
int OpenFile(int parent, const std::string& name, dev_t device, const Identity* listed, struct stat* info,
             std::string* why);

}  // namespace PatchFolderEntries
