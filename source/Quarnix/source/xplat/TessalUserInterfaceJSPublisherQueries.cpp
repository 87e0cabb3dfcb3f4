// The published methods that query the payload engine. The engine's shared values are read
// through its copying accessors, so a worker thread writing them never races these reads.
#include "TessalUserInterfaceJSPublisher.h"

#include "InstallerEngine.h"
#include "LocalizationUtilties.h"
#include "PayloadProxyFileConstants.h"
#include "PayloadsManager.h"
#include "ProgressResult.h"
#include "TORVConstants.h"
#include "TessalPublisherAnswers.h"

using namespace TessalJSPublisherUtilities;
using namespace TessalPublisherAnswers;

namespace {

typedef std::map<std::string, std::string> StringMap;
// One pointer type covers every Impl map method, so StatusMapAnswer can serve them all; a method
// passed to it must keep exactly this signature.
typedef bool (TessalUserInterfaceJSPublisher::*MapOperation)(TessalUserInterfaceJSPublisher::PlatformData*,
                                                                StringMap&);

// The shape of the six status and result maps: no argument, one member per payload code.
std::string StatusMapAnswer(TessalUserInterfaceJSPublisher& publisher, const char* name, MapOperation operation,
                            const std::vector<std::string>& args) {
    CallLog log(name);
    // The argument check comes before the operation, so a call with the wrong count does no query
    // at all.
    if (!args.empty()) return Error(kJSWrongArgumentCount);
    StringMap entries;
    // Runs the chosen method on the publisher with that publisher's own platform data. On false,
    // whatever the method had put into entries is dropped and only the failure code goes out.
    if (!(publisher.*operation)(publisher.mPlatformData, entries)) return Error(kJSFailure);
    // An operation that succeeds without entries also comes here, so "nothing to report" is
    // answered as a map and not as an error.
    return MapObject(entries);
}

}  // namespace

// The string is used for the call log alone; the member pointer decides which map is built. Both
// have to be changed together when one of these wrappers is copied.
std::string TessalUserInterfaceJSPublisher::UIGetUpdatesStatusMap(const std::vector<std::string>& args) {
    return StatusMapAnswer(*this, "UIGetUpdatesStatusMap", &TessalUserInterfaceJSPublisher::ImplGetUpdatesStatusMap,
                           args);
}

std::string TessalUserInterfaceJSPublisher::UIGetAlreadyUpdatedStatusMap(const std::vector<std::string>& args) {
    return StatusMapAnswer(*this, "UIGetAlreadyUpdatedStatusMap",
                           &TessalUserInterfaceJSPublisher::ImplGetAlreadyUpdatedStatusMap, args);
}

// The published name says "Updates" where the Impl method says "Updated", so a search for one
// spelling does not find the other.
std::string TessalUserInterfaceJSPublisher::UIGetParentNotInstalledUpdatesStatusMap(
    const std::vector<std::string>& args) {
    return StatusMapAnswer(*this, "UIGetParentNotInstalledUpdatesStatusMap",
                           &TessalUserInterfaceJSPublisher::ImplGetParentNotInstalledUpdatedStatusMap, args);
}

std::string TessalUserInterfaceJSPublisher::UIGetHigherUpdateDetectedStatusMap(const std::vector<std::string>& args) {
    return StatusMapAnswer(*this, "UIGetHigherUpdateDetectedStatusMap",
                           &TessalUserInterfaceJSPublisher::ImplGetHigherUpdateDetectedStatusMap, args);
}

std::string TessalUserInterfaceJSPublisher::UIGetSuccessPayloadsMap(const std::vector<std::string>& args) {
    return StatusMapAnswer(*this, "UIGetSuccessPayloadsMap", &TessalUserInterfaceJSPublisher::ImplGetSuccessPayloadsMap,
                           args);
}

std::string TessalUserInterfaceJSPublisher::UIGetFailedPayloadsMap(const std::vector<std::string>& args) {
    return StatusMapAnswer(*this, "UIGetFailedPayloadsMap", &TessalUserInterfaceJSPublisher::ImplGetFailedPayloadsMap,
                           args);
}

// Arguments are ignored here, unlike in the map queries, so a call that passes some is still
// answered.
std::string TessalUserInterfaceJSPublisher::UIGetProgress(const std::vector<std::string>&) {
    return CatchingAndLogging("UIGetProgress", [&]() -> std::string {
        // A missing engine and a missing manager both end as a null pointer, so one check covers
        // the two.
        PayloadsManager* payloads = mEngine != nullptr ? mEngine->GetPayloadsManager() : nullptr;
        if (payloads == nullptr) return Error(kJSFailure);
        // One snapshot: the five values belong to one moment of the worker's progress.
        ProgressResult progress = payloads->GetProgress();
        JSONUtilities::JSONObject root;
        // Percentage and current payload are nested under "Progress", while the error name and
        // both process lists sit beside it at the root. The nested object has to be filled before
        // Text(root) writes the whole answer.
        JSONUtilities::JSONObject* inner = root.AddObject("Progress");
        inner->AddProperty<int>("percentage", progress.percentage);
        inner->AddProperty<std::string>("curPayload", progress.curPayload);
        root.AddProperty<std::string>(kErrorPropertyName, progress.errorName);
        root.AddProperty<std::string>("_blockProcList", progress.blockProcList);
        root.AddProperty<std::string>("_warnProcList", progress.warnProcList);
        return Text(root);
    });
}

std::string TessalUserInterfaceJSPublisher::UIGetPayloadProgress(const std::vector<std::string>&) {
    return CatchingAndLogging("UIGetPayloadProgress", [&]() -> std::string {
        PayloadsManager* payloads = mEngine != nullptr ? mEngine->GetPayloadsManager() : nullptr;
        // Failure here also covers a preparation that is still running, so it does not by itself
        // mean that something went wrong.
        if (payloads == nullptr || !payloads->ArePayloadsPrepared()) return Error(kJSFailure);
        JSONUtilities::JSONObject root;
        // A preparation that failed has ended as well; the page reads the error name its
        // progress shows instead of taking the pass for done.
        std::string errorName = payloads->GetProgress().errorName;
        // Both conditions are needed. With exitException and the name "X" the answer is "X"; a
        // name under another exit code, or exitException with an empty name, still answers "DONE".
        bool failed = PayloadsManager::mErrorCode == AppExitCodes::exitException && !errorName.empty();
        // Success travels in the error property too, so a reader must compare its value with
        // "DONE" and not merely test that it is there.
        root.AddProperty<std::string>(kErrorPropertyName, failed ? errorName : "DONE");
        return Text(root);
    });
}

std::string TessalUserInterfaceJSPublisher::GetConflictingProcessList(const std::vector<std::string>& args) {
    CallLog log("GetConflictingProcessList");
    if (!args.empty()) return Error(kJSWrongArgumentCount);
    // The returned pointer is dropped because the check below uses static members; it therefore
    // runs with a null engine as well.
    if (mEngine != nullptr) mEngine->GetPayloadsManager();
    std::string blocking;
    std::string warning;
    // A false result is answered as kJSFailure without the two lists.
    if (!PayloadsManager::IsConflictingProcess(PayloadsManager::sVecConProc, blocking, warning))
        return Error(kJSFailure);
    JSONUtilities::JSONObject root;
    // These two property names are also used by UIGetProgress, so a rename has to be made in both
    // methods.
    root.AddProperty<std::string>("_blockProcList", blocking);
    root.AddProperty<std::string>("_warnProcList", warning);
    return Text(root);
}

std::string TessalUserInterfaceJSPublisher::CheckForDiskSpace(const std::vector<std::string>& args) {
    CallLog log("CheckForDiskSpace");
    if (!args.empty()) return Error(kJSWrongArgumentCount);
    PayloadsManager* payloads = mEngine != nullptr ? mEngine->GetPayloadsManager() : nullptr;
    // The space needed is the launch queue's, which only a finished preparation has complete; before
    // that the queue is empty or still being written, and nothing is known to lack room.
    if (payloads == nullptr || !payloads->ArePayloadsPrepared()) return Error(kJSFailure);
    std::string spaceRequired;
    std::string volume;
    // True means that room is lacking, which is why the answer below carries kNotEnoughDiskSpace.
    // The page gets the same kJSFailure for no shortage, no manager and an unfinished preparation.
    if (!payloads->GetDiskSpaceIfNeeded(spaceRequired, volume)) return Error(kJSFailure);
    JSONUtilities::JSONObject root;
    root.AddProperty<std::string>("spaceReq", spaceRequired);
    root.AddProperty<std::string>("volume", volume);
    root.AddProperty<std::string>(kErrorPropertyName, "kNotEnoughDiskSpace");
    return Text(root);
}

std::string TessalUserInterfaceJSPublisher::AcquireSetupLock(const std::vector<std::string>& args) {
    CallLog log("AcquireSetupLock");
    if (!args.empty()) return Error(kJSWrongArgumentCount);
    if (mEngine != nullptr) mEngine->GetPayloadsManager();
    JSONUtilities::JSONObject root;
    // A lock that could not be taken is a normal answer with 0, not an error; only a wrong
    // argument count goes through Error.
    root.AddProperty<int>("setupLocked", PayloadsManager::AcquireSetupLock() ? 1 : 0);
    return Text(root);
}

// Answers through Error although nothing failed: the admin flag is cast to a JSResult, so true
// becomes 1 and false becomes 0. Arguments are ignored.
std::string TessalUserInterfaceJSPublisher::UIGetInitialErrors(const std::vector<std::string>&) {
    CallLog log("UIGetInitialErrors");
    return CatchingAndLogging("UIGetInitialErrors", [&]() -> std::string {
        bool admin = ImplIsAdmin();
        QLM_Logger_Log("%s: %s: Called TessalUserInterfaceJSPublisher::UIGetInitialErrors IsAdmin=%s\n", "QLM",
                       "_info_", admin ? "YES" : "NO");
        // The page reads "1" as "the user may install".
        return Error(static_cast<JSResult>(admin ? 1 : 0));
    });
}

std::string TessalUserInterfaceJSPublisher::GetDefaultProperties(const std::vector<std::string>& args) {
    CallLog log("GetDefaultProperties");
    if (!args.empty()) return Error(kJSWrongArgumentCount);
    StringMap properties;
    if (!GetDefaultPropertiesMap(mEngine, properties)) return Error(kJSFailure);
    return MapObject(properties);
}

// Collects the properties into outMap and fails only for a null engine. That test comes before the
// clear, so on false the caller's map is left as it was; on true its earlier entries are gone.
bool TessalUserInterfaceJSPublisher::GetDefaultPropertiesMap(InstallerEngine* inEngine, StringMap& outMap) {
    CallLog log("GetDefaultPropertiesMap");
    if (inEngine == nullptr) return false;
    outMap.clear();
    outMap[TORVConstants::kPropSourcePath] = inEngine->mSourceFolder.AsUTF8String();
    outMap["platform"] = PayloadProxyFileConstants::kPlatformCurrent;
    PayloadsManager* payloads = inEngine->GetPayloadsManager();
    // Without a manager the key is still set, with an empty text, so "productName" is present in
    // every successful answer.
    outMap["productName"] = payloads != nullptr ? payloads->mProductName : std::string();
    std::string language;
    // The language key is left out when no language is found, so readers must allow for its
    // absence.
    if (LocalizationUtilities::GetUserInterfaceLanguage(language)) outMap[TORVConstants::kPropDefaultLanguage] = language;
    return true;
}
