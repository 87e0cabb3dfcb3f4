#include "UPDWizardController.h"

#include <vector>

#include "DHTMLAlertController.h"
#include "ExternalLink.h"
#include "FileSystemPath.h"
#include "FileSystemUtils.h"
#include "InstallerEngine.h"
#include "JSMethodPublisher.h"
#include "PayloadsManager.h"
#include "Platform/BundleStrings.h"
#include "Platform/NativeAlert.h"
#include "QLMLogger.h"
#include "TessalUserInterfaceJSPublisher.h"
#include "ThreadOperation.h"
#include "UIDriverFullGUI.h"
#include "WebPageBridge.h"

namespace {

// The wizard's window before the page sizes it.
const unsigned long kInitialWidth = 800;
const unsigned long kInitialHeight = 600;

// False too for a path too long to be one.
bool PageExists(const std::string& path) {
    try {
        return FileSystemUtils::Exists(FileSystemPath(path));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

ThreadOperation* UPDWizardController::sProcessThreadOperation = nullptr;

UPDWizardController::UPDWizardController(Platform::WindowSystem& windowSystem, ThreadOperation* threadOperation)
    : mWindowSystem(windowSystem), _wizardData(new UPDWizardData), _threadP(threadOperation), _started(false) {
    InstallerEngine* engine = UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine;
    _wizardData->mEngine = engine;
    _wizardData->mPayloadsManager = engine != nullptr ? engine->GetPayloadsManager() : nullptr;
    if (_threadP == nullptr) _threadP = sProcessThreadOperation = new ThreadPayloadOperation();
    // Before the window is made: a display lost meanwhile ends the run as any later loss does.
    mWindowSystem.SetDisplayLostHandler([this] { return OnDisplayLost(); });

    TessalUserInterfaceJSPublisher* publisher = new TessalUserInterfaceJSPublisher(engine);
    mPublisher.reset(publisher);
    std::vector<JSMethodPublisherInterface*> publishers(1, publisher);
    mGroup.reset(new JSMethodPublisherGroup(publishers));
    _wizardData->mGroup = mGroup.get();
    publisher->mPlatformData->mUIDelegate = this;

    Platform::WindowOptions options;
    options.width = kInitialWidth;
    options.height = kInitialHeight;
    options.scrolling = false;
    wizardView = mWindowSystem.CreateWindow(options, this);
    // A window closed without ending the run would leave it going on with nothing on screen.
    if (wizardView) wizardView->SetCloseRequestHandler([this] { OnCloseRequest(); });
    // Every way the application ends comes through here, so none of them can leave the install
    // under way behind.
    mWindowSystem.SetTerminationDecider(
        [this](std::function<void(int)> end) { applicationShouldTerminate(std::move(end)); });
    mWindowSystem.SetStopSignalHandler([this](const std::string& signalName) { OnStopSignal(signalName); });
}

UPDWizardController::~UPDWizardController() {
    mWindowSystem.SetTerminationDecider(nullptr);
    mWindowSystem.SetStopSignalHandler(nullptr);
    mWindowSystem.SetDisplayLostHandler(nullptr);
}

void UPDWizardController::awakeFromNib() {
    try {
        if (_wizardData && _wizardData->mEngine != nullptr) {
            FileSystemPath icon = _wizardData->mEngine->mSourceFolder;
            icon.AppendUTF8Segment("Update.app")
                .AppendUTF8Segment("Contents")
                .AppendUTF8Segment("Resources")
                .AppendUTF8Segment("Update.icns");
            mWindowSystem.SetApplicationIcon(icon.AsUTF8String());
        }
    } catch (...) {
        // A missing or unreadable icon leaves the default one.
    }
}

void UPDWizardController::applicationDidFinishLaunching() {
    UIDriverFullGUI::UIDriverFullGUIData::sGUIInitialized = true;
    if (wizardView) wizardView->Center();
    setVisibility(true);
    ShowWizardPage();
}

void UPDWizardController::ShowWizardPage() {
    const std::string page = WizardPagePath();
    if (page.empty() || !PageExists(page)) {
        QLM_Logger_Log("%s: %s: The wizard page %s is missing; the application ends\n", "QLM", "_info_",
                       page.empty() ? "main.html" : page.c_str());
        WebPageBridge::ShowStartupError(WebPageBridge::kMissingResourcesText);
        mWindowSystem.Terminate();
        return;
    }
    showPage(page);
}

std::string UPDWizardController::PagesFolder() const {
    if (!_wizardData || _wizardData->mEngine == nullptr) return std::string();
    const std::string folder = _wizardData->mEngine->mSourceFolder.AsUTF8String();
    return (folder == "/" ? std::string() : folder) + "/resources";
}

std::string UPDWizardController::WizardPagePath() const {
    const std::string folder = PagesFolder();
    return folder.empty() ? folder : folder + "/main.html";
}

void UPDWizardController::applicationWillTerminate() {
    // The window outlives nothing of the run: no more close requests reach this controller.
    if (wizardView) wizardView->SetCloseRequestHandler(nullptr);
}

bool UPDWizardController::exitDialog(const std::string*) {
    // The page's Finish ends the run as the close button does: a script, and the first process
    // of a relaunch, learn from the status how the install went.
    QLM_Logger_Log("%s: %s: The page ended the wizard\n", "QLM", "_info_");
    mWindowSystem.Terminate();
    return true;
}

bool UPDWizardController::setTitle(const std::string* title) {
    return WebPageBridge::SetWindowTitle(wizardView.get(), title);
}

bool UPDWizardController::setVisibility(bool visible) {
    if (!wizardView) return false;
    if (!wizardView->IsVisible()) {
        if (visible) wizardView->Show();
    } else if (visible) {
        wizardView->Redraw();
    } else {
        wizardView->Hide();
    }
    return true;
}

bool UPDWizardController::setViewWidthHeight(unsigned long width, unsigned long height) {
    return WebPageBridge::SetViewSize(wizardView.get(), width, height);
}

void UPDWizardController::setCloseBoxEnabled(bool enabled) {
    if (wizardView) wizardView->SetCloseBoxEnabled(enabled);
}

bool UPDWizardController::EndIsDecided(const char* task) const {
    if (!mEnding) return false;
    // The application ends once no task is at work: one started now would be cut off by that end.
    QLM_Logger_Log("%s: %s: The application is ending: the %s is not started\n", "QLM", "_info_", task);
    return true;
}

void UPDWizardController::onUpdate() {
    if (!_wizardData || _wizardData->mPayloadsManager == nullptr || EndIsDecided("install")) return;
    _started = true;
    mInstallStarted = true;
    _threadP->Execute();
}

void UPDWizardController::onInitializePM() {
    if (!_wizardData || _wizardData->mPayloadsManager == nullptr || EndIsDecided("preparation")) return;
    _started = true;
    _threadP->InitializePM();
}

bool UPDWizardController::AskToStopInstall(PayloadsManager* payloads) {
    // Cleared while the person decides, so that an install not yet at its launches stops there;
    // the default button lets it go on.
    payloads->SetContinueInstall(false);
    Platform::AlertRequest request;
    request.message = Platform::LocalizedBundleString("ConfirmationTitle");
    request.informativeText = Platform::LocalizedBundleString("WaitAndQuitMessage");
    request.defaultButton = Platform::LocalizedBundleString("CancelButtonLabel");
    request.alternateButton = Platform::LocalizedBundleString("WaitAndQuitLabel");
    // A question closed without a choice stops nothing: quitting is a choice a person makes.
    request.closedAnswer = Platform::AlertAnswer::kDefault;
    if (Platform::RunAlert(request) == Platform::AlertAnswer::kDefault) {
        payloads->SetContinueInstall(true);
        return false;
    }
    return true;
}

void UPDWizardController::onCancel() {
    PayloadsManager* payloads = _wizardData ? _wizardData->mPayloadsManager : nullptr;
    if (_started && payloads != nullptr) {
        // Quit is the person's end of the application, as the close button's Quit is: it comes once
        // the task at work is over, while the page goes on showing the install meanwhile.
        if (!AskToStopInstall(payloads)) return;
        QLM_Logger_Log("%s: %s: The wizard's cancel was answered Quit; ending once the task at work is over\n",
                       "QLM", "_info_");
    }
    mWindowSystem.Terminate();
}

void UPDWizardController::OnCloseRequest() {
    if (mEnding) return;
    // The alert's page holds the wizard page's call that showed it; a page that shows it again
    // each time it ends would otherwise keep the window from ever closing.
    if (CloseSharedDHTMLAlert()) {
        QLM_Logger_Log("%s: %s: The wizard was closed while its alert window was up; the alert ends first\n", "QLM",
                       "_info_");
        mCloseAfterAlert = true;
        return;
    }
    PayloadsManager* payloads = _wizardData ? _wizardData->mPayloadsManager : nullptr;
    switch (_threadP->RunningTask()) {
        case ThreadOperation::Task::kInstallation:
            if (payloads != nullptr && !AskToStopInstall(payloads)) return;
            QLM_Logger_Log("%s: %s: The wizard was closed during the install; ending once it is over\n", "QLM",
                           "_info_");
            break;
        case ThreadOperation::Task::kPreparation:
            QLM_Logger_Log("%s: %s: The wizard was closed during the preparation; ending once it is over\n", "QLM",
                           "_info_");
            break;
        case ThreadOperation::Task::kNone:
            QLM_Logger_Log("%s: %s: The wizard was closed\n", "QLM", "_info_");
            break;
    }
    mWindowSystem.Terminate();
}

void UPDWizardController::OnWebProcessEnded(const std::string& reason) {
    QLM_Logger_Log("%s: %s: The wizard page's web process %s; the application ends once the task at work is "
                   "over\n", "QLM", "_info_", reason.c_str());
    mWindowSystem.Terminate();
}

void UPDWizardController::OnStopSignal(const std::string& signalName) {
    // Whoever stops a wizard stops it as a close request would, but asks no one: an install under
    // way finishes first and the run ends with its code.
    QLM_Logger_Log("%s: %s: The wizard received %s; the application ends once the task at work is over\n", "QLM",
                   "_info_", signalName.c_str());
    mWindowSystem.Terminate();
}

int UPDWizardController::OnDisplayLost() {
    // The loop can never run again, so the task's end message never comes: this thread waits for
    // the task itself. An install under way thus still finishes, and the patch lock is kept until
    // its last launch has ended.
    LogDisplayLost();
    _threadP->WaitUntilNoTask();
    const int code = RunExitCode();
    QLM_Logger_Log("%s: %s: Ending the application with exit code %d\n", "QLM", "_info_", code);
    return code;
}

void UPDWizardController::LogDisplayLost() {
    QLM_Logger_Log("%s: %s: The wizard lost its display; the application ends once the task at work is over\n",
                   "QLM", "_info_");
}

void UPDWizardController::applicationShouldTerminate(std::function<void(int)> end) {
    if (mEnding) return;
    mEnding = true;
    if (_threadP->RunningTask() != ThreadOperation::Task::kNone)
        QLM_Logger_Log("%s: %s: The application ends once the task at work is over\n", "QLM", "_info_");
    // The code is the run's once the task is over: an install that fails after the request
    // ends the run with its failure.
    _threadP->WhenIdle([this, end] {
        int code = RunExitCode();
        QLM_Logger_Log("%s: %s: Ending the application with exit code %d\n", "QLM", "_info_", code);
        end(code);
    });
}

int UPDWizardController::RunExitCode() const {
    if (!mInstallStarted) return AppExitCodes::exitSuccess;
    // As the silent run words an install's outcome: failed and optional payloads first, then the
    // engine's code (which keeps an unexpected failure's code).
    if (PayloadsManager::CheckOptionalPayloadFailure() != 0) return PayloadsManager::GetErrorCode();
    return PayloadsManager::mErrorCode.load();
}

void UPDWizardController::OnBridgeCall(const std::string& text, std::string* reply) {
    WebPageBridge::RunJavaScriptAlert(_wizardData->mGroup, text, reply);
    // The call showed the HTML alert, which a close request ended: now the close goes on.
    if (mCloseAfterAlert) {
        mCloseAfterAlert = false;
        OnCloseRequest();
    }
}

void UPDWizardController::OnAlert(const std::string& text) { WebPageBridge::ShowPlainAlert(text); }

bool UPDWizardController::OnConfirm(const std::string& text) { return WebPageBridge::RunConfirmPanel(text); }

void UPDWizardController::OnFramedDialogRefused(const std::string& kind) {
    WebPageBridge::LogRefusedFramedDialog("wizard", kind);
}

void UPDWizardController::OnFrameLoaded() {
    if (!wizardView) return;
    if (!WebPageBridge::InjectSupportScript(wizardView->View(), _wizardData->mGroup,
                                             WebPageBridge::SupportScriptPath())) {
        WebPageBridge::ShowStartupError(WebPageBridge::kMissingSupportFilesText);
        mWindowSystem.Terminate();
    }
}

void UPDWizardController::OnNewWindow(const std::string& url, bool byClick) {
    WebPageBridge::OpenNewWindowLink(url, byClick);
}

bool UPDWizardController::MayShowInMainFrame(const std::string& url) {
    const std::string pages = PagesFolder();
    return !pages.empty() && WebPageBridge::IsPageOfFolder(url, pages);
}

void UPDWizardController::OnNavigationRefused(const std::string& url, bool byClick) {
    WebPageBridge::RefuseNavigation(url, byClick);
}

void UPDWizardController::OnLoadFailed(const std::string& url, const std::string& reason) {
    WebPageBridge::LogFailedLoad("wizard", url, reason);
}

void UPDWizardController::OnPageReplaced() {
    if (!wizardView) return;
    if (wizardView->View().GoBack()) {
        QLM_Logger_Log("%s: %s: The wizard window goes back to its page\n", "QLM", "_info_");
        return;
    }
    // Nothing to go back to (the page's history was replaced): the page starts again.
    QLM_Logger_Log("%s: %s: The wizard window shows its page anew\n", "QLM", "_info_");
    ShowWizardPage();
}

void UPDWizardController::OnRequestRefused(const std::string& what) { WebPageBridge::LogRefusedRequest("wizard", what); }

bool UPDWizardController::_dispatchJSMethod(const std::string& name, const std::vector<std::string>& arguments,
                                            std::string* result) {
    return WebPageBridge::DispatchJSMethod(_wizardData->mGroup, name, arguments, result);
}

std::string UPDWizardController::ReplaceAllTokens(const std::string& text,
                                                  const std::map<std::string, std::string>& dictionary) {
    std::string replaced = text;
    for (const auto& entry : dictionary) {
        if (entry.first.empty()) continue;
        std::string::size_type at = 0;
        while ((at = replaced.find(entry.first, at)) != std::string::npos) {
            replaced.replace(at, entry.first.size(), entry.second);
            at += entry.second.size();
        }
    }
    return replaced;
}

void UPDWizardController::showPage(const std::string& path) {
    if (wizardView) wizardView->View().LoadFile(path);
}
