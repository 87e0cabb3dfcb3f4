// The processes running on the machine, as the list of running applications needs them, and the
// names of the bundles they run from.
#pragma once

#include <string>
#include <vector>

#include "Platform/ReadableByUser.h"

namespace Platform {

struct RunningProcess {
    int pid = 0;
    std::string executablePath;  // the process's executable
};

// Appends one entry per process whose executable can be read (kernel threads and processes
// this user may not look into have none), in process-id order. Reads no bundle. False when the
// process list itself cannot be read or its walk ends early; what was appended stays.
bool ListRunningProcesses(std::vector<RunningProcess>& outProcesses);

// "CFBundleName" of the bundle that encloses an executable: the nearest folder above it whose
// name ends in ".app", read from its "Contents/Info.plist" on behalf of reader (OpenReadableBy:
// no link, no file system another user mounted, only what reader could read). Empty when there
// is none, or the file is no regular file, larger than 1 MiB, or no property-list dictionary
// with that string. A file is parsed once per process of ours: its name is kept by the file's
// device, inode, change time and size, so the same bundle run by many processes or met again by
// a later look costs no second parse, and a file changed or put in its place is read anew.
std::string BundleNameForExecutable(const std::string& executablePath, const UserIdentity& reader,
                                    ReadableMounts& mounts);

// The same, read as this process's own user could read it.
std::string BundleNameForExecutable(const std::string& executablePath);

// The bundle names of running processes, each read on behalf of the user who started the
// process (its real user and groups), over one look at the mount table.
class RunningBundleNames {
public:
    // "CFBundleName" of the bundle that process runs from; empty when there is none, or when the
    // process has ended or runs another program than the one listed.
    std::string Of(const RunningProcess& process);

private:
    ReadableMounts mMounts;
};

}  // namespace Platform
