// The wizard window's controller: shows the window with the wizard page of the patch folder,
// serves the page's bridge calls, carries out the window operations the published methods ask
// for, starts the long payload work on worker threads and ends the application.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Platform/WindowSystem.h"
#include "QVRTessalUIDelegateProtocol.h"

class InstallerEngine;
class JSMethodPublisherInterface;
class PayloadsManager;
class ThreadOperation;

class UPDWizardController : public QVRTessalUIDelegateProtocol, public Platform::WebViewDelegate {
public:
    struct UPDWizardData {
        JSMethodPublisherInterface* mGroup = nullptr;  // the group of the window's one publisher
        InstallerEngine* mEngine = nullptr;
        PayloadsManager* mPayloadsManager = nullptr;
    };

    // init: the record, the thread operation (threadOperation when given, for tests; else a
    // ThreadPayloadOperation), the publisher and its group, and the window with its view.
    explicit UPDWizardController(Platform::WindowSystem& windowSystem, ThreadOperation* threadOperation = nullptr);
    ~UPDWizardController() override;
    UPDWizardController(const UPDWizardController&) = delete;
    UPDWizardController& operator=(const UPDWizardController&) = delete;

    // The application icon from the patch folder's "Update.app".
    void awakeFromNib();
    // Shows the window and loads the wizard page.
    void applicationDidFinishLaunching();
    // The application's terminate request, whoever sent it (the page's UIExitDialog or cancel,
    // the close button, a web process that ended, a missing page or support script): the
    // application ends once no task is at work, with the run's exit code as it is then. An
    // install under way thus finishes first, and this process keeps the patch lock until the
    // last launch has ended.
    void applicationShouldTerminate(std::function<void(int exitStatus)> end);
    void applicationWillTerminate();

    // The window-control layer's messages. exitDialog is the application's terminate request.
    bool exitDialog(const std::string* text) override;
    bool setTitle(const std::string* title) override;
    bool setVisibility(bool visible) override;
    bool setViewWidthHeight(unsigned long width, unsigned long height) override;
    bool RespondsTo(Message) const override { return true; }
    void setCloseBoxEnabled(bool enabled) override;
    // The page's cancel: before anything started, the application's terminate request; once the
    // preparation or the install started, the question of the close button, whose Quit stops an
    // install before its next launch and has the application end once the task at work is over.
    void onCancel() override;
    // Start the install or the preparation, unless the application's end was asked for.
    void onUpdate() override;
    void onInitializePM() override;

    // The web view's delegate: the bridge entry, the page's alerts and confirm panels, the
    // injection after every frame load, links for a new window, what the main frame may show.
    void OnBridgeCall(const std::string& text, std::string* reply) override;
    void OnAlert(const std::string& text) override;
    bool OnConfirm(const std::string& text) override;
    void OnFramedDialogRefused(const std::string& kind) override;
    void OnFrameLoaded() override;
    void OnNewWindow(const std::string& url, bool byClick) override;
    // The page is gone: logged, then the application's terminate request.
    void OnWebProcessEnded(const std::string& reason) override;

    // The window's close button. With no install under way it ends the application (an
    // unfinished preparation first ends); during an install it asks as onCancel does, and a
    // person who quits has the install stop before its next launch and the application end
    // with the run's exit code once the install is over; after the install it ends. While the
    // HTML alert window is up, that alert ends first with no exit text, and the close button's
    // work follows once the page's call that showed it has its answer.
    void OnCloseRequest();

    // SIGTERM, SIGINT or SIGHUP (signalName) asks the graphical run to stop: logged, then the
    // application's terminate request, as a close request that needs no answer. An install under
    // way finishes first and the run ends with its code.
    void OnStopSignal(const std::string& signalName);
    // The display is gone (its server ended) and the loop never runs again: logged, then this
    // thread waits until no task is at work, and answers the run's exit code then.
    int OnDisplayLost();
    // Its log line, also for a display lost before a controller answers for it.
    static void LogDisplayLost();

    // The run's exit code as the process status of a window that ends the run (the page's
    // UIExitDialog, the close button, a page whose web process ended): 0 before an install;
    // after one, the payload engine's outcome as the silent run reports it.
    int RunExitCode() const;
    // The main frame shows only the patch folder's pages: files in its "resources" folder.
    bool MayShowInMainFrame(const std::string& url) override;
    void OnNavigationRefused(const std::string& url, bool byClick) override;
    void OnLoadFailed(const std::string& url, const std::string& reason) override;
    // The page was replaced by a document that is none of the window's pages: the window goes
    // back to the page before it (from the page cache, as it was), or shows the wizard page anew
    // when there is none (a wizard page gone meanwhile: as at the start, the alert and the end).
    void OnPageReplaced() override;
    void OnRequestRefused(const std::string& what) override;

    // The bridge entry's call of the group: true with the result text.
    bool _dispatchJSMethod(const std::string& name, const std::vector<std::string>& arguments, std::string* result);

    // Kept with no caller: a copy of text with every key replaced by its value; no updates
    // page (false); a file loaded into the view.
    static std::string ReplaceAllTokens(const std::string& text, const std::map<std::string, std::string>& dictionary);
    bool ShowAvailableUpdates(const std::string& /*updates*/, const std::string& /*page*/) { return false; }
    void showPage(const std::string& path);

    Platform::Window* window() const { return wizardView.get(); }
    bool started() const { return _started; }

private:
    // onCancel's question during an install: clears the engine's keep-going flag while the person
    // decides and sets it again for the default button; true when the person chose to quit.
    bool AskToStopInstall(PayloadsManager* payloads);
    // Once the application's end was asked for, no task starts any more (logged, naming task).
    bool EndIsDecided(const char* task) const;
    // Loads the wizard page; a missing one is logged, the "Startup error" alert says so and the
    // application's terminate request follows.
    void ShowWizardPage();
    // The patch folder's "resources" folder, and its wizard page; empty without an engine.
    std::string PagesFolder() const;
    std::string WizardPagePath() const;

    Platform::WindowSystem& mWindowSystem;
    std::unique_ptr<Platform::Window> wizardView;
    std::unique_ptr<UPDWizardData> _wizardData;
    ThreadOperation* _threadP;  // never deleted: worker threads may still use it at the end
    // The one the wizard made, kept for the life of the process.
    static ThreadOperation* sProcessThreadOperation;
    bool _started;
    bool mInstallStarted = false;  // the page started the installation
    bool mEnding = false;          // the end waits for the task at work
    bool mCloseAfterAlert = false; // a close request ended the HTML alert; it goes on after the call
    std::unique_ptr<JSMethodPublisherInterface> mPublisher;
    std::unique_ptr<JSMethodPublisherInterface> mGroup;
};
