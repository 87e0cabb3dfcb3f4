// The HTML alert window: shows an HTML page handed over by the wizard page in a window of its
// own, runs it modally while the wizard page waits, and returns the text the alert page gives
// back when it closes itself.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "DHTMLAlertController.h"
#include "Platform/WindowSystem.h"
#include "QVRTessalUIDelegateProtocol.h"

class JSMethodPublisherInterface;

class QVRDHTMLAlertController : public DHTMLAlertController,
                                public QVRTessalUIDelegateProtocol,
                                public Platform::WebViewDelegate {
public:
    struct QVRDHTMLAlertData {
        boost::shared_ptr<JSMethodPublisherInterface> mGroup;
        boost::shared_ptr<std::string> mExitString;  // the last exit text; null until the first
        bool mBusy = false;                           // an alert is being shown
        bool mPageLoaded = false;                     // the view finished loading its page
    };

    // init: the record, the window's own publisher and group, the window (with a web context of
    // its own: the wizard's page is blocked in its call while this one runs; its close button
    // ends an alert shown as one whose page gave no exit text), then windowDidLoad.
    explicit QVRDHTMLAlertController(Platform::WindowSystem& windowSystem);
    ~QVRDHTMLAlertController() override;
    QVRDHTMLAlertController(const QVRDHTMLAlertController&) = delete;
    QVRDHTMLAlertController& operator=(const QVRDHTMLAlertController&) = delete;

    // False at once when an alert is shown already; else true once the alert page has closed
    // itself, with its exit text in *result (empty when it gave none).
    bool showDHTMLAlert(const std::string* html, std::string* result) override;
    bool closeShownAlert() override;
    // Kept with no caller: both refuse.
    bool selectLocation(const std::string*, const std::string*, const std::string*, std::string*) { return false; }
    bool showHTMLAlert(const std::string*, std::string*) { return false; }

    // The window-control layer's messages; the wizard's further messages are refused.
    bool exitDialog(const std::string* text) override;
    bool setTitle(const std::string* title) override;
    bool setVisibility(bool visible) override;
    bool setViewWidthHeight(unsigned long width, unsigned long height) override;
    // Copies the last exit text; false when there is none.
    bool _getExitString(std::string* text) const;

    void OnBridgeCall(const std::string& text, std::string* reply) override;
    void OnAlert(const std::string& text) override;
    bool OnConfirm(const std::string& text) override;
    void OnFramedDialogRefused(const std::string& kind) override;
    void OnFrameLoaded() override;
    void OnNewWindow(const std::string& url, bool byClick) override;
    // The alert page is gone: logged; an alert shown ends as one whose page gave no exit text,
    // and the next load (the blank page) starts a new web process.
    void OnWebProcessEnded(const std::string& reason) override;
    // The alert shows only the page text it was given: a page's navigation is always refused.
    bool MayShowInMainFrame(const std::string& url) override;
    void OnNavigationRefused(const std::string& url, bool byClick) override;
    void OnLoadFailed(const std::string& url, const std::string& reason) override;
    // The page text was replaced by a document of no use: an alert shown ends as one whose page
    // gave no exit text.
    void OnPageReplaced() override;
    void OnRequestRefused(const std::string& what) override;
    // The window's close button: as OnPageReplaced, and the page's web process ends, since its
    // script may be stuck (a framed page's endless loop) and the blank page would never load.
    void OnCloseRequest();

    // Relative addresses of an alert page resolve against the patch folder's "resources" folder
    // (empty without an engine: no base), an address no server can share, so that no frame from
    // any server has the alert page's origin.
    static std::string PageBaseURL();

    Platform::Window* window() const { return dhtmlView.get(); }

private:
    void windowDidLoad();
    void LoadPage(const std::string& html);
    void RunLoopUntilPageLoaded();
    // Ends the alert shown, if its page has not ended it yet, with no exit text (why says why, for
    // the log); the page being left counts as loaded, since it may never finish.
    void EndWithoutExitText(const char* why);

    Platform::WindowSystem& mWindowSystem;
    std::unique_ptr<Platform::Window> dhtmlView;
    std::unique_ptr<QVRDHTMLAlertData> _alertData;
    std::unique_ptr<JSMethodPublisherInterface> mPublisher;
    bool mModalSessionRunning = false;
};

// The text of the page shown whenever no alert is.
std::string GetBlankPageHTML();
