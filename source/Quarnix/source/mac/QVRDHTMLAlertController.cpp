/*
 * Runs an alert page modally by turning the window system's loop inside showDHTMLAlert, so the
 * caller stays blocked while the window's delegate callbacks keep arriving. Those callbacks and
 * the waiting code share three flags: mBusy spans the whole alert, mModalSessionRunning lasts
 * until exitDialog clears it, and mPageLoaded releases the waits for a load. A blank page is
 * loaded at construction and again after each alert, and the alert's text goes in only after a
 * page load has been reported. The page's own exit, a close and a lost page all end through
 * exitDialog, which stores the text that showDHTMLAlert then copies out.
 */
#include "QVRDHTMLAlertController.h"

#include <vector>

#include "ExternalLink.h"
#include "InstallerEngine.h"
#include "JSMethodPublisher.h"
#include "QLMLogger.h"
#include "TessalUserInterfaceJSPublisher.h"
#include "UIDriverFullGUI.h"
#include "WebPageBridge.h"

namespace {

// Starting size only; setViewWidthHeight can change it later.
const unsigned long kInitialWidth = 480;
const unsigned long kInitialHeight = 320;

}  // namespace

std::string GetBlankPageHTML() { return "<HTML><HEAD><TITLE>Alert</TITLE></HEAD><BODY></BODY></HTML>"; }

QVRDHTMLAlertController::QVRDHTMLAlertController(Platform::WindowSystem& windowSystem)
    : mWindowSystem(windowSystem), _alertData(new QVRDHTMLAlertData) {
    TessalUserInterfaceJSPublisher* publisher =
        new TessalUserInterfaceJSPublisher(UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine);
    // mPublisher owns the publisher, while the group below is handed the same raw pointer.
    mPublisher.reset(publisher);
    std::vector<JSMethodPublisherInterface*> publishers(1, publisher);
    _alertData->mGroup.reset(new JSMethodPublisherGroup(publishers));
    // Makes this object the target of the publisher's window-control calls, such as exitDialog.
    publisher->mPlatformData->mUIDelegate = this;
    _alertData->mBusy = false;
    _alertData->mPageLoaded = false;

    Platform::WindowOptions options;
    options.width = kInitialWidth;
    options.height = kInitialHeight;
    options.scrolling = false;
    options.tabsToLinks = true;
    dhtmlView = mWindowSystem.CreateWindow(options, this);
    if (dhtmlView) dhtmlView->SetCloseRequestHandler([this] { OnCloseRequest(); });
    // Starts the blank page's load without waiting for it; showDHTMLAlert turns the loop until it
    // is in.
    windowDidLoad();
}

QVRDHTMLAlertController::~QVRDHTMLAlertController() {}

void QVRDHTMLAlertController::windowDidLoad() {
    if (!dhtmlView) return;
    dhtmlView->Center();
    _alertData->mPageLoaded = false;
    LoadPage(GetBlankPageHTML());
}

std::string QVRDHTMLAlertController::PageBaseURL() {
    InstallerEngine* engine = UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine;
    if (engine == nullptr) return std::string();
    // The folder whose pages the wizard window shows: a "file:" origin that no server can
    // serve, and relative addresses that reach the patch folder's own files as the wizard's
    // pages do.
    const std::string folder = engine->mSourceFolder.AsUTF8String();
    // The root folder is turned into an empty string first, so "/" gives "/resources" and not
    // "//resources"; "/a/b" gives "/a/b/resources".
    return WebPageBridge::FolderAddress((folder == "/" ? std::string() : folder) + "/resources");
}

void QVRDHTMLAlertController::LoadPage(const std::string& html) {
    if (dhtmlView) dhtmlView->View().LoadHTML(html, PageBaseURL());
}

// There is no time limit: only a callback that sets mPageLoaded ends the wait, so a caller that
// wants a new load must clear the flag before starting it.
void QVRDHTMLAlertController::RunLoopUntilPageLoaded() {
    while (!_alertData->mPageLoaded) mWindowSystem.RunLoopOnce(true);
}

bool QVRDHTMLAlertController::showDHTMLAlert(const std::string* html, std::string* result) {
    // The loop below can deliver another request for an alert while this one is shown; it is
    // turned away here, before it can touch the shared flags.
    if (_alertData->mBusy) return false;
    _alertData->mBusy = true;

    if (dhtmlView) {
        dhtmlView->Show();
        dhtmlView->SetModal(true);
    }
    mModalSessionRunning = true;

    // The alert page goes in once the blank page is in; its calls arrive through this window's
    // delegate while the loop turns, until its exit ends the session.
    bool pageTextLoaded = false;
    while (mModalSessionRunning) {
        // mPageLoaded stays true after the blank page, so without pageTextLoaded the alert would
        // be loaded afresh on every turn of the loop.
        if (_alertData->mPageLoaded && !pageTextLoaded) {
            pageTextLoaded = true;
            LoadPage(html != nullptr ? *html : std::string());
        }
        mWindowSystem.RunLoopOnce(true);
    }
    // Matters when the session ended before the first blank page was in: that load finishes here,
    // so its report is not mistaken for that of the blank page loaded next.
    RunLoopUntilPageLoaded();

    _alertData->mPageLoaded = false;
    LoadPage(GetBlankPageHTML());
    RunLoopUntilPageLoaded();

    if (dhtmlView) dhtmlView->SetModal(false);
    if (result != nullptr) {
        if (!_getExitString(result)) result->clear();
    }
    if (dhtmlView) dhtmlView->Hide();
    _alertData->mBusy = false;
    return true;
}

// The text is stored before the flag is cleared, so it is set whenever the modal loop ends. A null
// text is stored as an empty one, hence the caller cannot tell a closed window from a page that
// exited with "".
bool QVRDHTMLAlertController::exitDialog(const std::string* text) {
    _alertData->mExitString.reset(new std::string(text != nullptr ? *text : std::string()));
    mModalSessionRunning = false;
    return true;
}

bool QVRDHTMLAlertController::_getExitString(std::string* text) const {
    if (!_alertData->mExitString) return false;
    *text = *_alertData->mExitString;
    return true;
}

bool QVRDHTMLAlertController::setTitle(const std::string* title) {
    return WebPageBridge::SetWindowTitle(dhtmlView.get(), title);
}

// Hiding the window does not end a running alert; only exitDialog does.
bool QVRDHTMLAlertController::setVisibility(bool visible) {
    if (!dhtmlView) return false;
    if (dhtmlView->IsVisible()) {
        if (!visible) dhtmlView->Hide();
    } else if (visible) {
        dhtmlView->Show();
    }
    return true;
}

bool QVRDHTMLAlertController::setViewWidthHeight(unsigned long width, unsigned long height) {
    return WebPageBridge::SetViewSize(dhtmlView.get(), width, height);
}

void QVRDHTMLAlertController::OnBridgeCall(const std::string& text, std::string* reply) {
    WebPageBridge::RunJavaScriptAlert(_alertData->mGroup.get(), text, reply);
}

void QVRDHTMLAlertController::OnAlert(const std::string& text) { WebPageBridge::ShowPlainAlert(text); }

bool QVRDHTMLAlertController::OnConfirm(const std::string& text) { return WebPageBridge::RunConfirmPanel(text); }

void QVRDHTMLAlertController::OnFramedDialogRefused(const std::string& kind) {
    WebPageBridge::LogRefusedFramedDialog("alert", kind);
}

// Runs for the blank page as well as the alert's. If the support script cannot be injected the
// application is told to terminate, yet the page still counts as loaded, so that a wait in
// progress can return.
void QVRDHTMLAlertController::OnFrameLoaded() {
    if (dhtmlView && !WebPageBridge::InjectSupportScript(dhtmlView->View(), _alertData->mGroup.get(),
                                                                  WebPageBridge::SupportScriptPath())) {
        WebPageBridge::ShowStartupError(WebPageBridge::kMissingSupportFilesText);
        mWindowSystem.Terminate();
    }
    _alertData->mPageLoaded = true;
}

void QVRDHTMLAlertController::OnNewWindow(const std::string& url, bool byClick) {
    WebPageBridge::OpenNewWindowLink(url, byClick);
}

void QVRDHTMLAlertController::OnWebProcessEnded(const std::string& reason) {
    QLM_Logger_Log("%s: %s: The alert page's web process %s\n", "QLM", "_info_", reason.c_str());
    // Nothing of the gone page will finish loading, shown or not: the next wait for a loaded page
    // goes on.
    _alertData->mPageLoaded = true;
    EndWithoutExitText("its web process ended");
}

void QVRDHTMLAlertController::EndWithoutExitText(const char* why) {
    if (!_alertData->mBusy) return;
    // Nothing of the page left may ever finish loading: the waits for a loaded page go on.
    _alertData->mPageLoaded = true;
    // The page has already given its exit text and only the closing waits remain; calling
    // exitDialog now would overwrite that text with an empty one.
    if (!mModalSessionRunning) return;
    QLM_Logger_Log("%s: %s: The alert ends with no exit text: %s\n", "QLM", "_info_", why);
    exitDialog(nullptr);
}

void QVRDHTMLAlertController::OnPageReplaced() { EndWithoutExitText("its page was replaced"); }

// The session is ended before the web process, so when OnWebProcessEnded follows it finds no
// session running and neither logs a second ending nor touches the exit text.
void QVRDHTMLAlertController::OnCloseRequest() {
    if (!_alertData->mBusy) return;
    EndWithoutExitText("it was closed");
    if (dhtmlView) dhtmlView->View().EndWebProcess();
}

// True means that the window was asked to close, not that showDHTMLAlert has returned; that still
// has to load the blank page and hide the window.
bool QVRDHTMLAlertController::closeShownAlert() {
    if (!_alertData->mBusy || !dhtmlView) return false;
    dhtmlView->RequestClose();
    return true;
}

// Only logged: a failed load neither sets mPageLoaded nor ends the alert.
void QVRDHTMLAlertController::OnLoadFailed(const std::string& url, const std::string& reason) {
    WebPageBridge::LogFailedLoad("alert", url, reason);
}

void QVRDHTMLAlertController::OnRequestRefused(const std::string& what) {
    WebPageBridge::LogRefusedRequest("alert", what);
}

bool QVRDHTMLAlertController::MayShowInMainFrame(const std::string&) { return false; }

void QVRDHTMLAlertController::OnNavigationRefused(const std::string& url, bool byClick) {
    WebPageBridge::RefuseNavigation(url, byClick);
}
