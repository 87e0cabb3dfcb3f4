// Runs one program to its end with administrator rights on a thread of its own while the
// calling thread keeps a progress counter moving for a user interface that polls it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace FileSystemUtils {

// Hand-off record between the caller and the launch thread. The thread writes mExitCode, then
// raises mDone under mDoneMutex and wakes mDoneChanged; the caller reads mExitCode only after
// it saw mDone.
struct threadData {
    threadData() {}
    std::vector<std::string> mArguments;
    std::atomic<bool> mDone{false};
    std::atomic<int> mExitCode{0};
    std::mutex mDoneMutex;
    std::condition_variable mDoneChanged;
};

// Runs args (args[0] the program's path) with administrator rights: directly when this process
// is root (any failure is 71), otherwise through UIDriverFullGUI's authorization object (69 when
// there is none or it did not run the program; else the program's status). While it runs,
// *progress climbs from start to end-1 by one every 10 ms and wraps back to start; the call
// returns as soon as the program has ended, not at the next step.
int RunApplicationWithPrivileges(std::vector<std::string>& args, std::atomic<int>* progress,
                                 int start, int end);

// Body of the launch thread; data points at a threadData. Returns nullptr.
void* RunApplicationWithPriviligesImpl(void* data);

}  // namespace FileSystemUtils
