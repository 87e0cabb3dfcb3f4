// A child process whose system calls are refused or held by a seccomp filter, so that a test
// meets what a file system or another process would otherwise do only by chance: a rename that
// cannot refuse to replace, a lock that cannot be had, a step taken at the worst moment.
#pragma once

#include <sys/types.h>

#include <functional>

namespace testsupport {

struct SyscallFilter {
    bool renameNoReplaceUnsupported = false;  // renameat2 with RENAME_NOREPLACE fails with EINVAL
    bool flockUnavailable = false;            // flock fails with ENOLCK
    bool holdNameChanges = false;  // rename, link and unlink (and their *at forms) wait for Release
    bool holdModeChanges = false;  // chmod, fchmod and fchmodat wait for Release
};

class FilteredChild {
public:
    // Forks a child that installs the filter and runs body, then ends with status 0; the child
    // ends with status 70 when the filter cannot be installed.
    FilteredChild(const SyscallFilter& filter, const std::function<void()>& body);
    ~FilteredChild();
    FilteredChild(const FilteredChild&) = delete;
    FilteredChild& operator=(const FilteredChild&) = delete;

    // The child runs under its filter (false: no child, or the filter could not be installed).
    bool Installed() const { return mInstalled; }
    // Waits until the child is held in a call; false when it ended (or holds nothing).
    bool NextHeldCall();
    // Lets the held call go on as if it had never been held.
    void Release();
    // Lets the child's calls go on until it ends; true when it ended with status 0.
    bool Wait();
    // Ends the child with SIGKILL where it is, a held call never made, and reaps it.
    void Kill();

private:
    pid_t mPid = -1;
    int mListener = -1;    // seccomp notifications of the child's held calls
    bool mInstalled = false;
    bool mHeld = false;
    unsigned long long mHeldId = 0;
};

}  // namespace testsupport
