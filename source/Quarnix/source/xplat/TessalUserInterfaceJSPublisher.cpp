// The user-interface publisher: its registrations, the window and workflow commands and the alert.
#include "TessalUserInterfaceJSPublisher.h"

#include "TessalPublisherAnswers.h"

using namespace TessalJSPublisherUtilities;
using namespace TessalPublisherAnswers;

// Publishes the page's methods under the names registered here and carries out the window,
// workflow and alert commands. A command checks its string arguments, converts flags and sizes to
// numbers, and calls an Impl operation, usually with the shared platform record. Window and
// workflow commands answer an empty string on success; the alert answers an object with its
// result. A failure gives an error object with a numeric code. The record starts without a
// controller, so the hosting window must store itself there before the page calls in; until then
// the message operations return false and the page gets 9999.
TessalUserInterfaceJSPublisher::TessalUserInterfaceJSPublisher(InstallerEngine* inEngine)
    : mEngine(inEngine), mPlatformData(new PlatformData) {
    typedef TessalUserInterfaceJSPublisher P;
    RegisterJSMemberMethod("UIResizeWindow", &P::UIResizeWindow);
    RegisterJSMemberMethod("UIShowWindow", &P::UIShowWindow);
    RegisterJSMemberMethod("GetStringsForLanguage", &P::GetStringsForLanguage);
    RegisterJSMemberMethod("UISetWindowTitle", &P::UISetWindowTitle);
    RegisterJSMemberMethod("UISetCloseBoxEnabled", &P::UISetCloseBoxEnabled);
    RegisterJSMemberMethod("UIExitDialog", &P::UIExitDialog);
    RegisterJSMemberMethod("UIGetUpdatesStatusMap", &P::UIGetUpdatesStatusMap);
    RegisterJSMemberMethod("UIGetAlreadyUpdatedStatusMap", &P::UIGetAlreadyUpdatedStatusMap);
    RegisterJSMemberMethod("UIGetParentNotInstalledUpdatesStatusMap", &P::UIGetParentNotInstalledUpdatesStatusMap);
    RegisterJSMemberMethod("UIGetProgress", &P::UIGetProgress);
    RegisterJSMemberMethod("UICancelUpdate", &P::UICancelUpdate);
    RegisterJSMemberMethod("UIStartInstall", &P::UIStartInstall);
    RegisterJSMemberMethod("GetDefaultProperties", &P::GetDefaultProperties);
    RegisterJSMemberMethod("LoadFile", &P::LoadFile);
    RegisterJSMemberMethod("UIShowModalAlert", &P::UIShowModalAlert);
    RegisterJSMemberMethod("GetConflictingProcessList", &P::GetConflictingProcessList);
    RegisterJSMemberMethod("CheckForDiskSpace", &P::CheckForDiskSpace);
    RegisterJSMemberMethod("UIGetSuccessPayloadsMap", &P::UIGetSuccessPayloadsMap);
    RegisterJSMemberMethod("UIGetFailedPayloadsMap", &P::UIGetFailedPayloadsMap);
    RegisterJSMemberMethod("UIGetHigherUpdateDetectedStatusMap", &P::UIGetHigherUpdateDetectedStatusMap);
    RegisterJSMemberMethod("UIGetInitialErrors", &P::UIGetInitialErrors);
    RegisterJSMemberMethod("UIStartPayloadInitialize", &P::UIStartPayloadInitialize);
    RegisterJSMemberMethod("UIGetPayloadProgress", &P::UIGetPayloadProgress);
    RegisterJSMemberMethod("FileExists", &P::FileExists);
    RegisterJSMemberMethod("AcquireSetupLock", &P::AcquireSetupLock);
}

// Pairs with the allocation in the constructor. Copying is deleted, so the record is freed once;
// the engine belongs to the run and is left alone.
TessalUserInterfaceJSPublisher::~TessalUserInterfaceJSPublisher() { delete mPlatformData; }

// ---- Window commands ----

std::string TessalUserInterfaceJSPublisher::UIResizeWindow(const std::vector<std::string>& args) {
    // No catch here: an exception passes on to the caller, and the log then has no exit line.
    CallLog log("UIResizeWindow");
    if (args.size() != 2) return Error(kJSWrongArgumentCount);
    int width = NumberArgument(args[0]);
    int height = NumberArgument(args[1]);
    // Text that is not a number reads as 0, so "abc" is answered with code 2 just like "0", while
    // "640px" passes as 640.
    if (width == 0 || height == 0) return Error(kJSInvalidArgument);
    // A negative number reaches the window as the unsigned value it converts to.
    if (!ImplResizeWindow(mPlatformData, static_cast<unsigned long>(width), static_cast<unsigned long>(height)))
        return Error(kJSFailure);
    return "";
}

std::string TessalUserInterfaceJSPublisher::UIShowWindow(const std::vector<std::string>& args) {
    // Only the count is checked, so an empty argument is accepted, reads as 0 and hides the
    // window.
    if (args.size() != 1) return Error(kJSWrongArgumentCount);
    return ImplShowWindow(mPlatformData, NumberArgument(args[0]) != 0) ? "" : Error(kJSFailure);
}

std::string TessalUserInterfaceJSPublisher::UISetWindowTitle(const std::vector<std::string>& args) {
    CallLog log("UISetWindowTitle");
    return CatchingAndLogging("UISetWindowTitle", [&]() -> std::string {
        // Success is 0 and skips the return; codes 1 and 2 are nonzero and go back to the page.
        // The lambda's exceptions are caught inside the call, so the exit line is still logged.
        if (JSResult check = CheckOneValue(args)) return Error(check);
        return ImplSetWindowTitle(mPlatformData, args[0]) ? "" : Error(kJSFailure);
    });
}

std::string TessalUserInterfaceJSPublisher::UISetCloseBoxEnabled(const std::vector<std::string>& args) {
    CallLog log("UISetCloseBoxEnabled");
    return CatchingAndLogging("UISetCloseBoxEnabled", [&]() -> std::string {
        if (JSResult check = CheckOneValue(args)) return Error(check);
        // The flag must be numeric: "1" enables the box, while "0" and also "true" read as 0 and
        // disable it. An empty argument was already refused with code 2.
        return ImplSetCloseBoxEnabled(mPlatformData, NumberArgument(args[0]) != 0) ? "" : Error(kJSFailure);
    });
}

std::string TessalUserInterfaceJSPublisher::UIExitDialog(const std::vector<std::string>& args) {
    CallLog log("UIExitDialog");
    // One or more arguments are accepted, and the whole list is passed on with empty strings left
    // in.
    if (args.empty()) return Error(kJSWrongArgumentCount);
    return ImplExitDialog(mPlatformData, args) ? "" : Error(kJSFailure);
}

// ---- Workflow commands ----

std::string TessalUserInterfaceJSPublisher::UIStartPayloadInitialize(const std::vector<std::string>& args) {
    CallLog log("UIStartPayloadInitialize");
    return CatchingAndLogging("UIStartPayloadInitialize", [&]() -> std::string {
        // The arguments go on unchecked, even an empty list, so codes 1 and 2 never come from
        // here.
        return ImplStartPayloadInitialize(mPlatformData, args) ? "" : Error(kJSFailure);
    });
}

std::string TessalUserInterfaceJSPublisher::UIStartInstall(const std::vector<std::string>& args) {
    CallLog log("UIStartInstall");
    return CatchingAndLogging("UIStartInstall", [&]() -> std::string {
        if (JSResult check = CheckOneValue(args)) return Error(check);
        return ImplStartInstall(mPlatformData, args) ? "" : Error(kJSFailure);
    });
}

std::string TessalUserInterfaceJSPublisher::UICancelUpdate(const std::vector<std::string>& args) {
    CallLog log("UICancelUpdate");
    return CatchingAndLogging("UICancelUpdate", [&]() -> std::string {
        // The argument must be there and not empty, but its value is not passed on.
        if (JSResult check = CheckOneValue(args)) return Error(check);
        return ImplCancelUpdate(mPlatformData) ? "" : Error(kJSFailure);
    });
}

// ---- Alert ----

std::string TessalUserInterfaceJSPublisher::UIShowModalAlert(const std::vector<std::string>& args) {
    CallLog log("UIShowModalAlert");
    try {
        if (JSResult check = CheckOneValue(args)) return Error(check);
        std::string result;
        // Needs no platform record, so it does not depend on the controller being set. A refusal
        // gives 9999, which keeps it apart from a shown alert whose result is empty.
        if (!ImplShowModalAlert(args[0], result)) return Error(kJSFailure);
        JSONUtilities::JSONObject root;
        root.AddProperty<std::string>("returnValue", result);
        return Text(root);
    } catch (...) {
        // Gives the same answer as the other catching methods but without their log line for the
        // exception.
        return Error(kJSFailure);
    }
}
