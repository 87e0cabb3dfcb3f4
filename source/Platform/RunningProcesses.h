// The processes running on the machine, as the list of running applications needs them.
#pragma once

#include <string>
#include <vector>

namespace Platform {

struct RunningProcess {
    std::string executablePath;  // the process's executable
    std::string bundleName;      // "CFBundleName" of the enclosing "X.app", empty when none
};

// Appends one entry per process whose executable can be read (kernel threads and processes
// this user may not look into have none), in process-id order. False when the process list
// itself cannot be read or its walk ends early; what was appended stays.
bool ListRunningProcesses(std::vector<RunningProcess>& outProcesses);

// "CFBundleName" of the bundle that encloses an executable: the nearest folder above it whose
// name ends in ".app", read from its "Contents/Info.plist". Empty when there is none.
std::string BundleNameForExecutable(const std::string& executablePath);

}  // namespace Platform
