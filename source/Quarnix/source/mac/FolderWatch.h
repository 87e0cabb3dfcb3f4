// Notice of changes to the names in folders, for a caller that looked at what a folder holds and
// wants to know whether it must look again. Linux inotify inside. What cannot be watched, or
// whose changes were lost, is reported as changed: a caller never trusts what was not watched.
#pragma once

#include <string>
#include <utility>
#include <vector>

class FolderWatch {
public:
    // Without an inotify instance (none left to this user, say) every Watch answers -1.
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching the open folder folderFd: a name created, removed or renamed in it, and the
    // folder itself removed or moved. Answers the watch's id, the same id for a folder already
    // watched, or -1 when the folder cannot be watched.
    int Watch(int folderFd);

    // What changed since the last call, appended to changes as (watch id, name); an empty name
    // when the folder itself was removed or moved, or its watch ended (the watch is gone then).
    // False when changes were lost (too many at once, or the notices cannot be read): every
    // watched folder must then count as changed.
    bool Changes(std::vector<std::pair<int, std::string> >* changes);

private:
    int mFd;
};
