// File and folder helpers of the payload database library: the base folder of all payload
// databases, path joining with a length limit, folders and access rights (made and changed only
// when running as root), modification times and file copies.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

// Longest path (in bytes) the library builds.
constexpr std::size_t kMirliMaxPathLength = 1024;

// The base folder of all payload databases: the machine's Application Support folder followed by
// "/Orvex". False when that folder is not there; it is never made here.
bool mirliDbPath(std::string& path);
bool mirliPathAppend(const std::string& first, const std::string& second, std::string& result);
bool mirliPathExists(const std::string& path);
bool mirliFileExists(const std::string& path);
bool mirliDirectoryExists(const std::string& path);
time_t mirliGetFileModTime(const std::string& path);
bool mirliPathParent(const std::string& path, std::string& parent);
int mirliCreateDirectory(const std::string& path);
int mirliCreatePath(const std::string& path);
int mirliSetDbAccess(const std::string& directory, const std::string& fileName, bool shared);
// The same owner and mode for the shared file or folder open on fd (not opened for its path only).
void mirliSetSharedAccessOf(int fd);
bool mirliCopyDatabaseFile(const std::string& source, const std::string& destination);
bool mirliLoadFileContents(const std::string& path, std::vector<unsigned char>& contents);
// True when the file open on fd holds exactly bytes (no byte more), read and compared a part at a
// time.
bool mirliFileHolds(int fd, const std::vector<unsigned char>& bytes);

// The administrators' group that owns the database folders and files: "admin", else "sudo",
// else "wheel", else group 0.
gid_t mirliAdminGroup();

// True when a symbolic link stands at path itself (its parents may be links).
bool mirliIsLink(const std::string& path);
