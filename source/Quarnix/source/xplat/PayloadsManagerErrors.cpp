// The engine's error codes: the final code of a run, the page's error names and the localized
// message for the current code.
#include "PayloadsManager.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "Platform/TextHelpers.h"
#include "QLMLogger.h"

namespace {

typedef std::map<std::string, std::string> Dictionary;

// The order of the list decides: {0, 5, 7} gives 5, while an empty or all-zero list gives 0, which
// the callers read as no error.
int FirstNonZero(const std::vector<int>& codes) {
    for (int code : codes)
        if (code != 0) return code;
    return 0;
}

// Replaces the first occurrence of placeholder in text, when there is one.
void FillPlaceholder(std::string& text, const std::string& placeholder, const std::string& value) {
    std::string::size_type at = text.find(placeholder);
    // The inserted value is not searched again, so a value that itself contains the placeholder
    // text stays as it is.
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

// The texts come out in key order, because the map is sorted, and the keys are dropped: {"A":
// "One", "B": "Two"} with "," gives "One,Two". An empty text at the start brings no separator,
// since the test looks at what has been joined so far.
std::string JoinTexts(const Dictionary& list, const char* separator) {
    std::string joined;
    for (const Dictionary::value_type& entry : list) {
        if (!joined.empty()) joined += separator;
        joined += entry.second;
    }
    return joined;
}

// Replaces every "<br>" of text by a line break and answers how many there were.
int BreaksToLineEnds(std::string& text) {
    static const std::string kBreak = "<br>";
    int count = 0;
    // The search resumes two characters on, just past the line break that took the place of the
    // four-character tag. In "a<br>b<br>" the first hit is at 1, the next search starts at 3, and
    // the count ends at 2.
    for (std::string::size_type at = text.find(kBreak); at != std::string::npos; at = text.find(kBreak, at + 2)) {
        text.replace(at, kBreak.size(), "\r\n");
        ++count;
    }
    return count;
}

}  // namespace

// Settles the final code by precedence: an unreadable Mirl, then a disk space error already set,
// then a failed payload, then an already applied patch. With none of these, a code stored earlier
// in mErrorCode stands, and the launch errors are consulted only when that code is 0. A code taken
// from them is returned but not stored.
int PayloadsManager::GetErrorCode() {
    PayloadsManager* engine = Instance();
    if (engine == nullptr) return 0;
    // Nothing the run read of an unreadable Mirl holds, an already applied patch included.
    if (engine->IsMirlUnreadable()) return mErrorCode = ErrorCodes::kMIRLDBError;
    // Returning here keeps the disk space error from being overwritten by the codes derived from
    // the lists below.
    if (mErrorCode == ErrorCodes::kNotEnoughDiskSpace) return ErrorCodes::kNotEnoughDiskSpace;
    std::vector<int> launchErrors;
    {
        std::lock_guard<std::mutex> guard(sStateMutex);
        if (!engine->mAlreadyUpdatedCodes.empty()) mErrorCode = ErrorCodes::kAlreadyInstalled;
        // A failed launch outranks an already applied patch.
        if (!engine->mFailedPayloads.empty()) mErrorCode = ErrorCodes::kRollBack;
        // Copied under the lock, so the search through the list can run after the lock is
        // released.
        launchErrors = engine->mLaunchErrors;
    }
    int code = mErrorCode;
    return code != 0 ? code : FirstNonZero(launchErrors);
}

// Answers 2 for a failure and 0 otherwise, with the reason left in mErrorCode. The verdict is
// collected in a local first, so mErrorCode changes only when something was found.
int PayloadsManager::CheckOptionalPayloadFailure() {
    PayloadsManager* engine = Instance();
    if (engine == nullptr) return 0;
    if (engine->IsMirlUnreadable()) {
        mErrorCode = ErrorCodes::kMIRLDBError;
        return 2;
    }
    int found = 0;
    bool nothingInstalled = false;
    std::vector<int> launchErrors;
    {
        std::lock_guard<std::mutex> guard(sStateMutex);
        if (!engine->mAlreadyUpdatedCodes.empty()) found = ErrorCodes::kAlreadyInstalled;
        if (!engine->mFailedPayloads.empty()) found = ErrorCodes::kRollBack;
        nothingInstalled = engine->mSucceededPayloads.empty();
        launchErrors = engine->mLaunchErrors;
    }
    if (found != 0) mErrorCode = found;
    if (found == ErrorCodes::kAlreadyInstalled) {
        // Already applied counts as success when this run installed something else.
        if (nothingInstalled) return 2;
        // Takes back the code stored just above. This is not yet success: the launch errors are
        // still checked below and can turn the answer into 2.
        mErrorCode = 0;
    } else if (found == ErrorCodes::kRollBack) {
        return 2;
    }
    int launchError = FirstNonZero(launchErrors);
    if (launchError != 0) {
        mErrorCode = launchError;
        return 2;
    }
    return 0;
}

// Stores the code as the current one and names it for the page. The name is written under
// sStateMutex, so a caller must not hold that mutex already: the same thread cannot lock a
// std::mutex twice.
void PayloadsManager::MapErrorCodeToJSError(ProgressResult& ioProgress, int inCode) {
    QLM_Logger_Log("%s: %s: Called PayloadsManager::MapErrorCodeToJSError with result %d\n", "QLM", "_info_", inCode);
    mErrorCode = inCode;
    {
        std::lock_guard<std::mutex> guard(sStateMutex);
        switch (inCode) {
            case ErrorCodes::kNotEnoughDiskSpace: ioProgress.errorName = "kNotEnoughDiskSpace"; break;
            case ErrorCodes::kRollBack:
            case 32: ioProgress.errorName = "kRollBack"; break;
            case ErrorCodes::kConflictingProcessRunning: ioProgress.errorName = "kConflictingProcessRunning"; break;
            case ErrorCodes::kMIRLDBError: ioProgress.errorName = "kMIRLDBError"; break;
            case ErrorCodes::kHigherPatchInstalled:
            case ErrorCodes::kBasePayloadNotInstalled:
            case ErrorCodes::kAlreadyInstalled: break;  // the page keeps the name it has
            // Codes without a name, 0 included, clear the field, so the name of an earlier error
            // does not linger.
            default: ioProgress.errorName.clear(); break;
        }
    }
    QLM_Logger_Log("%s: %s: Returning from PayloadsManager::MapErrorCodeToJSError\n", "QLM", "_info_");
}

// Builds the message from mErrorCode as it stands, so the code must be set before the call. The
// dictionary is a private copy, and an empty result means there is no text to show.
std::string PayloadsManager::GetLocalizedErrorString(std::map<std::string, std::string> inDictionary) {
    std::string message;
    switch (static_cast<int>(mErrorCode)) {
        case ErrorCodes::kNotEnoughDiskSpace: {
            std::string spaceRequired;
            std::string volume;
            GetDiskSpaceIfNeeded(spaceRequired, volume);
            // Tested first because operator[] would insert an empty entry for a missing key.
            if (inDictionary.count("locnotEnoughDiskSpaceBody") != 0) {
                message = inDictionary["locnotEnoughDiskSpaceBody"];
                FillPlaceholder(message, "[spaceReq]", spaceRequired);
                FillPlaceholder(message, "[volume]", volume);
            }
            break;
        }
        case ErrorCodes::kHigherPatchInstalled:
            message = Platform::TextFor(inDictionary, "locHigherPatchError");
            break;
        case ErrorCodes::kBasePayloadNotInstalled: {
            Dictionary missingParents;
            std::string names;
            if (GetParentNotInstalledUpdatedList(missingParents) && !missingParents.empty())
                names = JoinTexts(missingParents, ",") + " : ";
            message = Platform::TextFor(inDictionary, "locBasePayloadError");
            // Filled even when no names were found, so the page does not show the raw placeholder.
            // Two missing products "A" and "B" give "A,B : ".
            FillPlaceholder(message, "[productName]", names);
            break;
        }
        case ErrorCodes::kRollBack: {
            Dictionary failed;
            if (GetFailedPayloads(failed) && !failed.empty()) message = JoinTexts(failed, ",") + ":";
            if (inDictionary.count("locFailedToInstall") != 0) message += inDictionary["locFailedToInstall"];
            break;
        }
        case ErrorCodes::kConflictingProcessRunning: {
            // Without the plural text the applications are not asked at all, even if the singular
            // text exists.
            if (inDictionary.count("locConflictingProcessErrorBody") == 0) break;
            // The applications may have quit since the code was set: ask again.
            std::string blockingNames;
            std::string warningNames;
            IsConflictingProcess(sVecConProc, blockingNames, warningNames);
            if (blockingNames.empty()) break;
            int count = BreaksToLineEnds(blockingNames);
            // The number of breaks picks the wording: "One<br>" counts 1 and takes the singular
            // text, "One<br>Two<br>" counts 2 and takes the plural one.
            const char* key = count <= 1 ? "locConflictingProcessErrorBodySing" : "locConflictingProcessErrorBody";
            if (inDictionary.count(key) == 0) break;
            message = inDictionary[key] + blockingNames;
            break;
        }
        case ErrorCodes::kAnotherInstanceRunning: {
            PayloadsManager* engine = Instance();
            message = Platform::TextFor(inDictionary, "locSetupRunningBody");
            FillPlaceholder(message, "[productName]", engine != nullptr ? engine->mProductName : mProductName);
            break;
        }
        // An already applied patch and an unreadable Mirl also end here, with an empty message.
        default:
            break;
    }
    return message;
}
