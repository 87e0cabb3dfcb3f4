// The Mirl backup folder held for one refresh: opened as the folder itself, never through a link
// at its name, so every name the refresh writes, renames or removes is one in that very folder,
// whatever is put at the folder's path meanwhile; and the lock that makes refreshes take turns,
// on a file in it that no other user can open.
#pragma once

#include <string>

class MirliBackupFolder {
public:
    // Opens the folder at path (made when missing, root only), then takes the refresh lock,
    // waiting for another holder no longer than the busy timeout. result() says how it went:
    // 0; 4 when the folder is no real folder (a link, another kind of file) or cannot be opened,
    // or the lock file is not one only this user can open or cannot be locked; 14 when another
    // refresh kept the lock; the code of the folder's creation when it could not be made. Every
    // failure is logged.
    explicit MirliBackupFolder(const std::string& path);
    ~MirliBackupFolder();
    MirliBackupFolder(const MirliBackupFolder&) = delete;
    MirliBackupFolder& operator=(const MirliBackupFolder&) = delete;

    int result() const { return mResult; }
    // The folder's descriptor while result() is 0, else -1.
    int fd() const { return mFolder; }

private:
    int OpenFolder(const std::string& path);
    int TakeLock(const std::string& path);

    int mFolder = -1;
    int mLock = -1;
    int mResult;
};

// The steps of a refresh between which a test acts as another process or user would. Nothing in
// the program sets a hook; a hook runs on the refreshing thread.
enum mirliBackupStep {
    mirliBackupLocked,        // the folder is open and its lock held
    mirliBackupCopyMade,      // the new copy's file exists, empty
    mirliBackupCopyWritten,   // the copy holds the database
    mirliBackupCopyChecked,   // the copy passed its check, before it is renamed over the backup
};
void mirliSetBackupStepHook(void (*hook)(mirliBackupStep step));
void mirliBackupStepReached(mirliBackupStep step);
