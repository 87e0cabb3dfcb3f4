// The methods that the wizard page and the HTML alert page call through the bridge, and the
// window-control operations ("Impl...") through which they reach the hosting window and the
// payload engine. Each hosting window makes one publisher and stores itself as its controller.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "JSMethodPublisher.h"
#include "TessalJSPublisherUtilities.h"

class InstallerEngine;
class QVRTessalUIDelegateProtocol;

class TessalUserInterfaceJSPublisher : public JSMethodPublisher<TessalUserInterfaceJSPublisher> {
public:
    // The window that shows this publisher's page: not owned, set by the hosting window right
    // after it made the publisher, never cleared (the window lives as long as the process).
    struct PlatformData {
        QVRTessalUIDelegateProtocol* mUIDelegate = nullptr;
    };

    // Registers the published methods; the engine is the run's, not owned.
    explicit TessalUserInterfaceJSPublisher(InstallerEngine* inEngine);
    ~TessalUserInterfaceJSPublisher() override;
    TessalUserInterfaceJSPublisher(const TessalUserInterfaceJSPublisher&) = delete;
    TessalUserInterfaceJSPublisher& operator=(const TessalUserInterfaceJSPublisher&) = delete;

    // ---- Published methods: window commands ----
    std::string UIResizeWindow(const std::vector<std::string>& args);
    std::string UIShowWindow(const std::vector<std::string>& args);
    std::string UISetWindowTitle(const std::vector<std::string>& args);
    std::string UISetCloseBoxEnabled(const std::vector<std::string>& args);
    std::string UIExitDialog(const std::vector<std::string>& args);
    // ---- workflow commands ----
    std::string UIStartPayloadInitialize(const std::vector<std::string>& args);
    std::string UIStartInstall(const std::vector<std::string>& args);
    std::string UICancelUpdate(const std::vector<std::string>& args);
    // ---- engine queries ----
    std::string UIGetUpdatesStatusMap(const std::vector<std::string>& args);
    std::string UIGetAlreadyUpdatedStatusMap(const std::vector<std::string>& args);
    std::string UIGetParentNotInstalledUpdatesStatusMap(const std::vector<std::string>& args);
    std::string UIGetHigherUpdateDetectedStatusMap(const std::vector<std::string>& args);
    std::string UIGetSuccessPayloadsMap(const std::vector<std::string>& args);
    std::string UIGetFailedPayloadsMap(const std::vector<std::string>& args);
    std::string UIGetProgress(const std::vector<std::string>& args);
    std::string UIGetPayloadProgress(const std::vector<std::string>& args);
    std::string GetConflictingProcessList(const std::vector<std::string>& args);
    std::string CheckForDiskSpace(const std::vector<std::string>& args);
    std::string AcquireSetupLock(const std::vector<std::string>& args);
    std::string UIGetInitialErrors(const std::vector<std::string>& args);
    std::string GetDefaultProperties(const std::vector<std::string>& args);
    // ---- text and files ----
    std::string GetStringsForLanguage(const std::vector<std::string>& args);
    std::string LoadFile(const std::vector<std::string>& args);
    std::string FileExists(const std::vector<std::string>& args);
    // ---- alert ----
    std::string UIShowModalAlert(const std::vector<std::string>& args);

    // The page's default properties: install source, platform, product name and the user's
    // locale code. False without an engine.
    static bool GetDefaultPropertiesMap(InstallerEngine* inEngine, std::map<std::string, std::string>& outMap);

    // ---- Window-control operations. The message operations answer false and send nothing
    // without a platform record or a controller; the map operations without an engine. ----
    bool ImplResizeWindow(PlatformData* inData, unsigned long inWidth, unsigned long inHeight);
    bool ImplShowWindow(PlatformData* inData, bool inVisible);
    bool ImplSetWindowTitle(PlatformData* inData, const std::string& inTitle);
    bool ImplSetCloseBoxEnabled(PlatformData* inData, bool inEnabled);
    bool ImplExitDialog(PlatformData* inData, const std::vector<std::string>& inArgs);
    bool ImplCancelUpdate(PlatformData* inData);
    bool ImplStartInstall(PlatformData* inData, const std::vector<std::string>& inArgs);
    bool ImplStartPayloadInitialize(PlatformData* inData, const std::vector<std::string>& inArgs);
    // Shows the page in the process's one alert window; false when it refuses.
    bool ImplShowModalAlert(const std::string& inHTML, std::string& outResult);
    bool ImplIsAdmin();
    bool ImplGetSuccessPayloadsMap(PlatformData* inData, std::map<std::string, std::string>& ioMap);
    bool ImplGetFailedPayloadsMap(PlatformData* inData, std::map<std::string, std::string>& ioMap);
    // The four status lists leave out the payloads the suite description hides; their answer is
    // the engine list's (true when it had an entry), even when every entry was hidden.
    bool ImplGetUpdatesStatusMap(PlatformData* inData, std::map<std::string, std::string>& ioMap);
    bool ImplGetAlreadyUpdatedStatusMap(PlatformData* inData, std::map<std::string, std::string>& ioMap);
    bool ImplGetHigherUpdateDetectedStatusMap(PlatformData* inData, std::map<std::string, std::string>& ioMap);
    bool ImplGetParentNotInstalledUpdatedStatusMap(PlatformData* inData, std::map<std::string, std::string>& ioMap);
    bool ImplGetProgress(PlatformData* inData, int& outPercent, std::string& outText);

    InstallerEngine* mEngine;
    PlatformData* mPlatformData;  // owned
};
