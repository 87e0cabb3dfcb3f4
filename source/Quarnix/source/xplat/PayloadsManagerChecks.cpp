// The engine's pre-install checks: the installer locks, the conflicting applications and the
// room on the target volumes.
#include "PayloadsManager.h"

#include <algorithm>
#include <limits>
#include <map>

#include <boost/regex.hpp>

#include "ErrorCodes.h"
#include "FileSystemVolume.h"
#include "InstallerHostRecord.h"
#include "NamedLock.h"
#include "ProcessUtilsMac.h"
#include "QLMLogger.h"
#include "TessalConstants.h"

namespace {

const unsigned long long kMaxBytes = std::numeric_limits<unsigned long long>::max();

// Byte counts saturate instead of wrapping: a sum too large to count is more than any volume holds.
unsigned long long SaturatingAdd(unsigned long long a, unsigned long long b) {
    return b > kMaxBytes - a ? kMaxBytes : a + b;
}

unsigned long long SaturatingDouble(unsigned long long bytes) { return SaturatingAdd(bytes, bytes); }

// The conflict check's error code and progress error name, on the engine's progress record.
void SetConflictResult(int code) {
    PayloadsManager* engine = PayloadsManager::Instance();
    if (engine != nullptr)
        PayloadsManager::MapErrorCodeToJSError(engine->mProgress, code);
    else
        PayloadsManager::mErrorCode = code;
}

bool IsInstallerRunning() {
    return NamedLock::IsLocked(TessalConstants::kSetupLockName) ||
           NamedLock::IsLocked(TessalConstants::kBootstrapperLockName);
}

// Sorts names, drops repeats, and appends "<br>" and each name that text does not already hold.
// True when a name was appended.
bool AppendNewNames(std::vector<std::string>& names, std::string& text, const char* heading, bool blocking) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", heading);
    bool added = false;
    for (const std::string& name : names) {
        if (text.find(name) != std::string::npos) continue;
        text += "<br>";
        text += name;
        QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", name.c_str());
        if (blocking) SetConflictResult(ErrorCodes::kConflictingProcessRunning);
        added = true;
    }
    return added;
}

}  // namespace

bool PayloadsManager::AcquireSetupLock() {
    PayloadsManager* engine = Instance();
    if (NamedLock::IsLocked(TessalConstants::kSetupLockName) ||
        NamedLock::IsLocked(TessalConstants::kBootstrapperLockName) ||
        NamedLock::IsLocked(TessalConstants::kPatchLockName) || engine == nullptr ||
        !NamedLock::AcquireLock(TessalConstants::kPatchLockName, engine->mPatchLock)) {
        mErrorCode = ErrorCodes::kAnotherInstanceRunning;
        return false;
    }
    // A host that an earlier run started may not hold its setup lock yet (it starts slowly, or
    // its run was killed before it got that far): it is an install in progress all the same.
    // Read while holding the patch lock, which the runs that launch a host take first.
    if (InstallerHostRecord::HostAtWork()) {
        engine->mPatchLock.reset();
        mErrorCode = ErrorCodes::kAnotherInstanceRunning;
        return false;
    }
    return true;
}

bool PayloadsManager::IsConflictingProcess(std::vector<PayloadProxy::CONPROCESS>& inApplications,
                                           std::string& ioBlockingNames, std::string& ioWarningNames) {
    std::vector<std::string> blocking;
    std::vector<std::string> warning;
    std::vector<std::pair<std::string, std::string> > running;
    // The patterns in the entries' order, each made when it is first needed: an invalid one
    // throws there, and the callers' handlers deal with it.
    std::vector<boost::regex> patterns;
    auto pattern = [&](std::size_t index) -> const boost::regex& {
        while (patterns.size() <= index) patterns.emplace_back(inApplications[patterns.size()].processName + ".*");
        return patterns[index];
    };
    // Only the running programs whose names a pattern matches are listed with their display
    // names: the bundle of any other program, which its user controls, is never read.
    auto matchesAny = [&](const std::string& executableName) {
        for (std::size_t index = 0; index < inApplications.size(); ++index)
            if (boost::regex_match(executableName, pattern(index))) return true;
        return false;
    };
    if (!inApplications.empty() && ImplGetRunningApplicationNamePairs(running, matchesAny)) {
        for (std::size_t index = 0; index < inApplications.size(); ++index) {
            const PayloadProxy::CONPROCESS& application = inApplications[index];
            const boost::regex& expression = pattern(index);
            for (const std::pair<std::string, std::string>& candidate : running) {
                if (!boost::regex_match(candidate.first, expression)) continue;
                (application.blocking == "1" ? blocking : warning).push_back(candidate.second);
            }
        }
    }
    // A running installer counts as a blocking application.
    if (IsInstallerRunning()) blocking.push_back("Setup");

    bool added = false;
    if (blocking.empty())
        SetConflictResult(0);
    else
        added = AppendNewNames(blocking, ioBlockingNames, "Blocking Apps", true);
    if (!warning.empty()) added = AppendNewNames(warning, ioWarningNames, "Warning Apps", false) || added;
    return added;
}

bool PayloadsManager::ImplGetRunningApplicationNamePairs(
    std::vector<std::pair<std::string, std::string> >& outApplications,
    const std::function<bool(const std::string&)>& wanted) {
    outApplications.clear();
    return ProcessUtilsMac::GetRunningApplicationNamePairsOnMac(outApplications, wanted);
}

bool PayloadsManager::IsDiskSpaceAvailable(FileSystemPath& inPath, unsigned long long inRequiredBytes) {
    FileSystemVolume volume(inPath);
    unsigned long long capacity = 0;
    unsigned long long freeBytes = 0;
    std::string name;
    FileSystemPath root(inPath);
    if (!volume.CapacityInBytes(capacity) || !volume.FreeSpaceInBytes(freeBytes) || !volume.FriendlyNameUTF8(name) ||
        !volume.RootPath(root))
        return true;
    // Twice the requirement must fit below the free space; a doubling that overflows never fits.
    return SaturatingDouble(inRequiredBytes) < freeBytes;
}

bool PayloadsManager::GetDiskSpaceIfNeeded(std::string& outSpaceRequired, std::string& outVolumeName) {
    std::map<std::string, unsigned long long> perVolume;
    std::vector<FileSystemPath>::size_type count = std::min(mQueuedInstallDirs.size(), mQueuedRequiredBytes.size());
    for (std::vector<FileSystemPath>::size_type i = 0; i < count; ++i) {
        FileSystemPath root(mQueuedInstallDirs[i]);
        FileSystemVolume(mQueuedInstallDirs[i]).RootPath(root);
        unsigned long long& sum = perVolume[root.AsUTF8String()];
        sum = SaturatingAdd(sum, mQueuedRequiredBytes[i]);
    }
    for (const std::pair<const std::string, unsigned long long>& entry : perVolume) {
        outSpaceRequired = std::to_string(entry.second);
        FileSystemPath root(entry.first);
        if (IsDiskSpaceAvailable(root, entry.second)) continue;
        outSpaceRequired = std::to_string(SaturatingDouble(entry.second) >> 20);
        FileSystemVolume(root).FriendlyNameUTF8(outVolumeName);
        QLM_Logger_Log("%s: %s: Disk Space Req Vol=%s Space=%sMB\n", "QLM", "_info_", outVolumeName.c_str(),
                       outSpaceRequired.c_str());
        return true;
    }
    return false;
}
