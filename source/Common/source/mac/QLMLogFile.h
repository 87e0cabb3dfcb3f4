// Finding, making or replacing the log file a run appends to, among other runs that start at the
// same moment and whatever other users left at the log path.
#pragma once

#include <string>

namespace QLMLogFile {

struct Opened {
    int fd = -1;      // open for appending; -1: this run keeps no log
    std::string why;  // with -1: the reason, "PATH: ..."; empty where a run keeps no log as a
                      // matter of course (a valid log of another user's, the log folder missing)
};

// The descriptor of the log this run appends to, made or replaced as the start requires (see
// QLMLogger.cpp); markerEntry is the first entry of a new log. The descriptor is held under a
// shared lock for as long as it stays open.
Opened OpenForStart(bool emptyOversizedFile, const std::string& markerEntry);

// Whether the first line of the file open at fd holds the marker, read as QLM_fgetline reads it
// (at most 127 characters looked at).
bool FirstLineHoldsMarker(int fd);

}  // namespace QLMLogFile
