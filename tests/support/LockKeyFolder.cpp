#include "LockKeyFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// The part of a folder's identity that ftok keeps.
std::string KeySlot(const struct stat& info) {
    return std::to_string(info.st_dev & 0xff) + "-" + std::to_string(info.st_ino & 0xffff);
}

// The folder of the reservations of this user's tests: a real folder of the user's alone, or
// the tests stop here.
std::string ReservationFolder() {
    const std::string folder = std::filesystem::temp_directory_path().string() + "/quarnix-test-lock-keys-" +
                               std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + folder);
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0)
        throw std::runtime_error(folder + " is not a folder of this user's alone");
    return folder;
}

// Holds the slot's reservation until this process ends; false when another process holds it.
bool Reserve(const std::string& reservations, const std::string& slot) {
    const std::string file = reservations + "/" + slot;
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + file);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the reservation
    const int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) throw std::runtime_error("cannot lock " + file);
    return false;
}

}  // namespace

void MakeLockKeyFolder(const std::string& folder) {
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    const std::string reservations = ReservationFolder();
    struct stat machineTmp;
    const bool hasTmp = stat("/tmp", &machineTmp) == 0;
    // A folder whose slot is taken is kept aside until the end, so the next one gets another inode.
    std::vector<std::string> aside;
    bool made = false;
    for (int attempt = 0; attempt < 1000 && !made; ++attempt) {
        if (mkdir(folder.c_str(), 0755) != 0) {
            if (errno != EEXIST || attempt > 0) throw std::runtime_error("cannot make " + folder);
            // A root used again keeps the keys it has; they are reserved when they are free.
            struct stat info;
            if (stat(folder.c_str(), &info) == 0) Reserve(reservations, KeySlot(info));
            return;
        }
        struct stat info;
        if (stat(folder.c_str(), &info) != 0) throw std::runtime_error("cannot read " + folder);
        const std::string slot = KeySlot(info);
        made = !(hasTmp && slot == KeySlot(machineTmp)) && Reserve(reservations, slot);
        if (made) break;
        aside.push_back(folder + ".aside-" + std::to_string(attempt));
        if (rename(folder.c_str(), aside.back().c_str()) != 0) throw std::runtime_error("cannot move " + folder);
    }
    for (const std::string& other : aside) rmdir(other.c_str());
    if (!made) throw std::runtime_error("no folder with lock keys of its own could be made at " + folder);
}

}  // namespace testsupport
