// The window-control layer of the user-interface publisher: each operation is one message to the
// window hosting the page, or one query of the payload engine.
#include "TessalUserInterfaceJSPublisher.h"

#include "DHTMLAlertController.h"
#include "InstallerEngine.h"
#include "PayloadsManager.h"
#include "QVRTessalUIDelegateProtocol.h"

namespace {

typedef std::map<std::string, std::string> StringMap;
typedef TessalUserInterfaceJSPublisher::PlatformData PlatformData;
using Message = QVRTessalUIDelegateProtocol::Message;

// Null stands both for missing platform data and for data without a window, so callers have a
// single pointer to test.
QVRTessalUIDelegateProtocol* Controller(PlatformData* inData) {
    return inData != nullptr ? inData->mUIDelegate : nullptr;
}

// The controller when it takes a message beyond the protocol (only the wizard does), else null.
QVRTessalUIDelegateProtocol* ControllerTaking(PlatformData* inData, Message message) {
    QVRTessalUIDelegateProtocol* controller = Controller(inData);
    // RespondsTo answers false in the base class and the optional messages have empty bodies
    // there. Without this question, a message to a window that lacks it would do nothing, yet the
    // Impl method would still answer true.
    return controller != nullptr && controller->RespondsTo(message) ? controller : nullptr;
}

// The platform data is only tested, not read: without it the payload queries answer false even
// when the engine exists. Callers test the result, which also covers an engine that has no manager
// to give.
PayloadsManager* PayloadEngine(PlatformData* inData, InstallerEngine* inEngine) {
    if (inData == nullptr || inEngine == nullptr) return nullptr;
    return inEngine->GetPayloadsManager();
}

// A status list without the payloads the suite description hides; the answer is the list's own.
bool FilteredStatusList(PlatformData* inData, InstallerEngine* inEngine,
                        bool (PayloadsManager::*list)(StringMap&) const, StringMap& ioMap) {
    PayloadsManager* payloads = PayloadEngine(inData, inEngine);
    if (payloads == nullptr) return false;
    std::vector<std::string> hidden;
    payloads->GetHiddenPayloadList(hidden);
    // Called through the member pointer, so one body serves the four status queries. A map left
    // empty by the filtering does not turn a true answer into false.
    bool answer = (payloads->*list)(ioMap);
    // Done after the list has filled the map, since codes erased earlier could be put back. With
    // A, B and C in the map and B and D hidden, A and C remain; erasing the absent D does nothing.
    // An entry the caller had already placed under a hidden code goes too.
    for (const std::string& code : hidden) ioMap.erase(code);
    return answer;
}

}  // namespace

// False can mean that there is no window or that the window refused the size; the caller cannot
// tell which.
bool TessalUserInterfaceJSPublisher::ImplResizeWindow(PlatformData* inData, unsigned long inWidth,
                                                      unsigned long inHeight) {
    QVRTessalUIDelegateProtocol* controller = Controller(inData);
    return controller != nullptr && controller->setViewWidthHeight(inWidth, inHeight);
}

bool TessalUserInterfaceJSPublisher::ImplShowWindow(PlatformData* inData, bool inVisible) {
    QVRTessalUIDelegateProtocol* controller = Controller(inData);
    return controller != nullptr && controller->setVisibility(inVisible);
}

bool TessalUserInterfaceJSPublisher::ImplSetWindowTitle(PlatformData* inData, const std::string& inTitle) {
    QVRTessalUIDelegateProtocol* controller = Controller(inData);
    if (controller == nullptr) return false;
    controller->setTitle(&inTitle);  // a title is sent, not negotiated: the answer is not read
    return true;
}

// setCloseBoxEnabled returns nothing, so true here means only that the window takes the message
// and was sent it.
bool TessalUserInterfaceJSPublisher::ImplSetCloseBoxEnabled(PlatformData* inData, bool inEnabled) {
    QVRTessalUIDelegateProtocol* controller = ControllerTaking(inData, Message::kSetCloseBoxEnabled);
    if (controller == nullptr) return false;
    controller->setCloseBoxEnabled(inEnabled);
    return true;
}

bool TessalUserInterfaceJSPublisher::ImplExitDialog(PlatformData* inData, const std::vector<std::string>& inArgs) {
    QVRTessalUIDelegateProtocol* controller = Controller(inData);
    // Only the first argument is used, as the exit text; the empty check keeps inArgs[0] within
    // the vector.
    if (controller == nullptr || inArgs.empty()) return false;
    return controller->exitDialog(&inArgs[0]);
}

// True says that the message was delivered, not that the cancelling has finished; false says that
// no window takes it.
bool TessalUserInterfaceJSPublisher::ImplCancelUpdate(PlatformData* inData) {
    QVRTessalUIDelegateProtocol* controller = ControllerTaking(inData, Message::kOnCancel);
    if (controller == nullptr) return false;
    controller->onCancel();
    return true;
}

bool TessalUserInterfaceJSPublisher::ImplStartInstall(PlatformData* inData, const std::vector<std::string>&) {
    QVRTessalUIDelegateProtocol* controller = ControllerTaking(inData, Message::kOnUpdate);
    if (controller == nullptr) return false;
    // The page's arguments are not passed on: the window gets the bare message.
    controller->onUpdate();
    return true;
}

bool TessalUserInterfaceJSPublisher::ImplStartPayloadInitialize(PlatformData* inData,
                                                                const std::vector<std::string>&) {
    QVRTessalUIDelegateProtocol* controller = ControllerTaking(inData, Message::kOnInitializePM);
    if (controller == nullptr) return false;
    controller->onInitializePM();
    return true;
}

// Takes no platform data: the alert comes from the shared controller, so it does not depend on a
// window hosting the page.
bool TessalUserInterfaceJSPublisher::ImplShowModalAlert(const std::string& inHTML, std::string& outResult) {
    return SharedDHTMLAlertController().showDHTMLAlert(&inHTML, &outResult);
}

// Installing needs no further right here: the privileged steps ask for it themselves.
bool TessalUserInterfaceJSPublisher::ImplIsAdmin() { return true; }

// Hidden payloads stay in this map and in the failed one, unlike the status lists that go through
// FilteredStatusList.
bool TessalUserInterfaceJSPublisher::ImplGetSuccessPayloadsMap(PlatformData* inData, StringMap& ioMap) {
    PayloadsManager* payloads = PayloadEngine(inData, mEngine);
    return payloads != nullptr && payloads->GetSuccessfulPayloads(ioMap);
}

bool TessalUserInterfaceJSPublisher::ImplGetFailedPayloadsMap(PlatformData* inData, StringMap& ioMap) {
    PayloadsManager* payloads = PayloadEngine(inData, mEngine);
    return payloads != nullptr && payloads->GetFailedPayloads(ioMap);
}

bool TessalUserInterfaceJSPublisher::ImplGetUpdatesStatusMap(PlatformData* inData, StringMap& ioMap) {
    return FilteredStatusList(inData, mEngine, &PayloadsManager::GetUpdatesList, ioMap);
}

bool TessalUserInterfaceJSPublisher::ImplGetAlreadyUpdatedStatusMap(PlatformData* inData, StringMap& ioMap) {
    return FilteredStatusList(inData, mEngine, &PayloadsManager::GetAlreadyUpdatedList, ioMap);
}

bool TessalUserInterfaceJSPublisher::ImplGetHigherUpdateDetectedStatusMap(PlatformData* inData, StringMap& ioMap) {
    return FilteredStatusList(inData, mEngine, &PayloadsManager::GetHigherUpdateDetectedList, ioMap);
}

bool TessalUserInterfaceJSPublisher::ImplGetParentNotInstalledUpdatedStatusMap(PlatformData* inData,
                                                                               StringMap& ioMap) {
    return FilteredStatusList(inData, mEngine, &PayloadsManager::GetParentNotInstalledUpdatedList, ioMap);
}

bool TessalUserInterfaceJSPublisher::ImplGetProgress(PlatformData* inData, int& outPercent, std::string& outText) {
    if (Controller(inData) == nullptr) return false;
    outPercent = 0;
    outText = "none";
    return false;
}
