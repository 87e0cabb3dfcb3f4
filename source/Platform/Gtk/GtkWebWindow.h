// A GTK window filled by one WebKitGTK web view, and the page side of the bridge: how a top-frame
// alert reaches the program and gets its answer evaluated before the alert returns.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "Platform/Gtk/MainFrameGuard.h"
#include "Platform/Gtk/PageDialog.h"
#include "Platform/Gtk/PageRefusals.h"
#include "Platform/WindowSystem.h"

namespace Platform {

class GtkWebWindow : public Window, public WebView {
public:
    GtkWebWindow(const WindowOptions& options, WebViewDelegate* delegate);
    ~GtkWebWindow() override;
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    // Window
    WebView& View() override { return *this; }
    bool IsVisible() const override;
    void Show() override;
    void Hide() override;
    void Redraw() override;
    void SetTitle(const std::string& title) override;
    void SetCloseBoxEnabled(bool enabled) override;
    Rect ContentRect() const override;
    void SetContentRect(const Rect& rect) override;
    void Center() override;
    void SetModal(bool modal) override;
    void SetCloseRequestHandler(std::function<void()> handler) override;
    void RequestClose() override;

    // WebView
    void LoadFile(const std::string& path) override;
    void LoadHTML(const std::string& html, const std::string& baseURL) override;
    void EvaluateScript(const std::string& script) override;
    bool GoBack() override;
    void EndWebProcess() override;

    GtkWindow* Widget() const { return GTK_WINDOW(mWindow); }

private:
    static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    // A person's click or key press in the page.
    static gboolean OnPersonsInput(GtkWidget*, GdkEvent*, gpointer self) noexcept;
    static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    // Whether a person's click (or key press) has come that has not yet started a link; marks it
    // used. One click opens at most one link outside, however many links a page's script clicks
    // while it is handled.
    bool TakePersonsClick();
    bool HandlePrompt(WebKitScriptDialog* dialog);
    // Whether the bridge's half announced the dialog that now comes; each announcement serves one.
    bool TakeAnnouncement();
    // An alert or confirm of the page, shown by the delegate as a dialog modal to this window.
    void RunPageDialog(WebKitScriptDialog* dialog);
    // A dialog of a frame of another origin: answered at once, never shown.
    void RefuseFramedDialog(WebKitScriptDialog* dialog, const char* kind);
    // Keeps the page from a person's input while a dialog of the page or another window is modal
    // over it; each block is lifted on its own.
    void BlockInput(bool block);
    // The content size mWidth by mHeight, exactly.
    void ApplyContentSize();
    // The work area of the screen the window is shown on; false when there is no screen.
    bool WorkArea(GdkRectangle* area) const;

    GtkWidget* mWindow = nullptr;
    WebKitWebView* mView = nullptr;
    WebViewDelegate* mDelegate;
    std::function<void()> mCloseHandler;
    // The page's dialog up now (null when none), and a close request that ended it.
    PageDialog* mPageDialog = nullptr;
    bool mCloseAfterDialog = false;
    // What keeps the page from input now: its own dialog, other windows that are modal.
    int mInputBlocks = 0;
    bool mModal = false;
    // The bridge's half announced the next dialog; a refused dialog of the page shown was reported.
    bool mDialogAnnounced = false;
    bool mFramedDialogReported = false;
    // A person's click or key press that has not yet started a link.
    bool mUnusedClick = false;
    // Prefix of the prompts the bridge's half of the top frame sends (PageScripts); unguessable and
    // never in reach of a page's script, so no frame can pose as the top frame's bridge.
    std::string mToken;
    unsigned long mWidth;
    unsigned long mHeight;
    // What the main frame may show, and whether it shows one of the window's pages now.
    std::unique_ptr<MainFrameGuard> mGuard;
    // What the window never grants the page.
    std::unique_ptr<PageRefusals> mRefusals;
};

}  // namespace Platform
