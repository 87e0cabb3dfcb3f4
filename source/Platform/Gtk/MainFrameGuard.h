// Keeps a web view's main frame to the window's own pages: the documents the program loads
// itself and those the delegate allows (WebViewDelegate::MayShowInMainFrame). WebKit tells which
// frame a navigation is for only once it runs: the view's address changes to the main frame's
// provisional address after its load has started, and the main frame's response is marked as
// such. A foreign address is stopped as soon as the view reports it, and a foreign response is
// refused, so that its document is never shown; what is shown is remembered at commit. A document
// that needs no response ("about:blank") cannot be stopped in time: it is refused at commit and
// the delegate told that the page was replaced. So is a document shown that a frame rewrites in
// place (document.open), which takes the frame's address with no load at all; the document's own
// script changing its query or fragment (history.pushState) leaves it what it was.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "Platform/WindowSystem.h"

namespace Platform {

class MainFrameGuard {
public:
    // Watches view's address; the window hands over its load and policy signals. takeClick
    // answers whether a person's click (or key press) in the page has not yet started a link, and
    // marks it used.
    MainFrameGuard(WebKitWebView* view, WebViewDelegate* delegate, std::function<bool()> takeClick);
    ~MainFrameGuard();
    MainFrameGuard(const MainFrameGuard&) = delete;
    MainFrameGuard& operator=(const MainFrameGuard&) = delete;

    // The program's own loads.
    void LoadURI(const std::string& uri);
    void LoadHTML(const std::string& html, const std::string& baseURL);

    // Whether the main frame's document is one of the window's pages: by what was committed,
    // and by the address the view reports now (the document's own script may change its query
    // and fragment).
    bool ShowsOwnPage() const;

    void LoadChanged(WebKitLoadEvent event);
    // A main-frame load failed (at event): reported, and never shown as an error page (TRUE).
    gboolean LoadFailed(WebKitLoadEvent event, const std::string& uri, const GError* error);
    // TRUE when the decision was taken here.
    gboolean DecideNavigation(WebKitNavigationPolicyDecision* decision);
    gboolean DecideResponse(WebKitResponsePolicyDecision* decision);

private:
    static void OnURIChanged(GObject*, GParamSpec*, gpointer self) noexcept;
    std::string CurrentURI() const;
    // Whether the committed document, shown as one of the window's pages, may have the address uri.
    bool FitsShownDocument(const std::string& uri) const;
    // The committed document's address changed with no load under way; one that no longer fits
    // it was rewritten in place: refused, and the delegate told that the page was replaced.
    void CheckRewritten(const std::string& uri);
    bool IsOwnLoad(const std::string& uri) const;
    // The main frame's provisional address, as the view now reports it.
    void CheckProvisional(const std::string& uri);
    // Reports the navigation refused; clicked when a person's click on a link started it.
    void Refuse(const std::string& uri, bool clicked);
    void ReportRefused(const std::string& uri, bool clicked);

    WebKitWebView* mView;
    WebViewDelegate* mDelegate;
    std::function<bool()> mTakeClick;
    // The address the program asked for in its latest own load, from before that load starts until
    // it commits, fails or another own load replaces it. An "about:" address never matches it, so
    // whatever else replaced the load, only the program's own page addresses can ever match.
    std::string mOwnLoadURI;
    bool mIssuingOwnLoad = false;
    // The main frame's provisional load: under way, refused (and reported), given a response,
    // allowed (at its response or, for the program's page text, at commit), and the program's own.
    bool mProvisional = false;
    bool mProvisionalRefused = false;
    bool mProvisionalAnswered = false;
    bool mProvisionalShown = false;
    bool mProvisionalOwn = false;
    // The committed document.
    bool mDocumentShown = false;
    bool mDocumentOwn = false;
    std::string mDocumentURI;
    // The address of a link a person just clicked, until the next navigation.
    std::string mClickedURI;
};

}  // namespace Platform
