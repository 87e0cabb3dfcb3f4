// A lock between processes of one user on a file only that user can open: neither a link nor a
// FIFO planted at its name is followed or waited on, and no other user can open the file to hold
// the lock. The kernel drops the lock when its descriptor's last holder ends.
#pragma once

#include <chrono>

namespace OwnLockFile {

// Opens the file name in the folder folderFd, made with mode 0600 when missing, without following
// a link and without waiting on a FIFO: a descriptor of a regular file that belongs to this user
// and gives group and others no rights, or -1. errno is then ELOOP for a link at the name, EPERM
// for anything else there that is no such file, or what the open set.
int Open(int folderFd, const char* name);

enum class LockResult { kTaken, kBusy, kFailed };

// Takes an exclusive lock on fd, waiting up to maxWait for another holder: kBusy when it was
// still held then, kFailed when the lock call failed otherwise.
LockResult LockExclusive(int fd, std::chrono::milliseconds maxWait);

}  // namespace OwnLockFile
