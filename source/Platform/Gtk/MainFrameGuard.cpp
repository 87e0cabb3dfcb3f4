#include "Platform/Gtk/MainFrameGuard.h"

namespace Platform {
namespace {

const char* const kMailScheme = "mailto";
// Documents at "about:" addresses ("about:blank", "about:srcdoc") show without being loaded from
// anywhere, and any page can send the main frame to one.
const char* const kAboutScheme = "about";

bool HasScheme(const std::string& uri, const char* scheme) {
    gchar* found = g_uri_parse_scheme(uri.c_str());
    bool same = found != nullptr && g_ascii_strcasecmp(found, scheme) == 0;
    g_free(found);
    return same;
}

// The address of a document's file: its query and fragment aside. The page's own script changes
// them in place (history.pushState, a fragment), and the document stays the same.
std::string FileOf(const std::string& uri) { return uri.substr(0, uri.find_first_of("?#")); }

// Whether two addresses name the same document: spelled alike, or alike once their escapes are
// decoded (the view may spell an address it was given otherwise).
bool SameAddress(const std::string& one, const std::string& other) {
    if (one == other) return true;
    gchar* first = g_uri_unescape_string(one.c_str(), nullptr);
    gchar* second = g_uri_unescape_string(other.c_str(), nullptr);
    const bool same = first != nullptr && second != nullptr && g_strcmp0(first, second) == 0;
    g_free(first);
    g_free(second);
    return same;
}

}  // namespace

MainFrameGuard::MainFrameGuard(WebKitWebView* view, WebViewDelegate* delegate, std::function<bool()> takeClick)
    : mView(view), mDelegate(delegate), mTakeClick(std::move(takeClick)) {
    g_signal_connect(mView, "notify::uri", G_CALLBACK(OnURIChanged), this);
}

MainFrameGuard::~MainFrameGuard() { g_signal_handlers_disconnect_by_data(mView, this); }

std::string MainFrameGuard::CurrentURI() const {
    const gchar* uri = webkit_web_view_get_uri(mView);
    return uri != nullptr ? uri : std::string();
}

// The record of the program's own load is the address it asks for, made before the load starts:
// the view's address may still be the document shown when the program asks (it is, when the
// program asks from inside that document's commit).
void MainFrameGuard::LoadURI(const std::string& uri) {
    mOwnLoadURI = uri;
    mIssuingOwnLoad = true;
    webkit_web_view_load_uri(mView, uri.c_str());
    mIssuingOwnLoad = false;
}

// The page text's address is its base; without one it is "about:blank", which is never one of
// the window's pages.
void MainFrameGuard::LoadHTML(const std::string& html, const std::string& baseURL) {
    mOwnLoadURI = baseURL;
    mIssuingOwnLoad = true;
    webkit_web_view_load_html(mView, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
    mIssuingOwnLoad = false;
}

bool MainFrameGuard::IsOwnLoad(const std::string& uri) const {
    return !mOwnLoadURI.empty() && !HasScheme(uri, kAboutScheme) && SameAddress(uri, mOwnLoadURI);
}

bool MainFrameGuard::ShowsOwnPage() const { return mDocumentShown && FitsShownDocument(CurrentURI()); }

bool MainFrameGuard::FitsShownDocument(const std::string& uri) const {
    if (HasScheme(uri, kAboutScheme)) return false;
    if (mDocumentOwn && (FileOf(uri) == FileOf(mDocumentURI) || IsOwnLoad(uri))) return true;
    return mDelegate->MayShowInMainFrame(uri);
}

void MainFrameGuard::Refuse(const std::string& uri, bool clicked) {
    mProvisionalRefused = true;
    ReportRefused(uri, clicked);
}

// Only the first link a person's click started is reported as clicked.
void MainFrameGuard::ReportRefused(const std::string& uri, bool clicked) {
    mDelegate->OnNavigationRefused(uri, clicked && mTakeClick());
}

void MainFrameGuard::CheckProvisional(const std::string& uri) {
    if (mProvisionalRefused || IsOwnLoad(uri) || mDelegate->MayShowInMainFrame(uri)) return;
    // A load the program asked for is on its way and replaces this one; stopping now would
    // stop that one too.
    if (mOwnLoadURI.empty()) webkit_web_view_stop_loading(mView);
    Refuse(uri, uri == mClickedURI);
}

void MainFrameGuard::OnURIChanged(GObject*, GParamSpec*, gpointer data) noexcept {
    MainFrameGuard* self = static_cast<MainFrameGuard*>(data);
    // The address changes with a provisional load of the main frame, its redirects, its
    // commit, and the program's own loads as they are asked for.
    if (self->mIssuingOwnLoad) return;
    if (self->mProvisional) {
        self->CheckProvisional(self->CurrentURI());
        return;
    }
    // With no load under way, the document shown changed its address itself: its own script did
    // (history.pushState), or a frame of its origin rewrote it (document.open gives it the frame's
    // address, "about:srcdoc" for one). What no longer fits is no longer one of the window's pages.
    if (self->mDocumentShown) self->CheckRewritten(self->CurrentURI());
}

void MainFrameGuard::CheckRewritten(const std::string& uri) {
    if (FitsShownDocument(uri)) return;
    mDocumentShown = false;
    mDocumentURI = uri;
    ReportRefused(uri, false);
    mDelegate->OnPageReplaced();
}

void MainFrameGuard::LoadChanged(WebKitLoadEvent event) {
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // The view still reports the previous address here; the new one follows.
            mProvisional = true;
            mProvisionalRefused = mProvisionalAnswered = mProvisionalShown = mProvisionalOwn = false;
            break;
        case WEBKIT_LOAD_REDIRECTED:
            mProvisionalShown = mProvisionalOwn = false;
            break;
        case WEBKIT_LOAD_COMMITTED: {
            const std::string uri = CurrentURI();
            // The program's page text comes without a response, and so does a page that comes
            // back from the page cache: only a document the main frame showed before is there,
            // and its address says whether it was one of the window's pages. A page's own
            // navigation to the program's address would have needed a response.
            if (!mProvisionalAnswered && !mProvisionalRefused) {
                if (IsOwnLoad(uri))
                    mProvisionalShown = mProvisionalOwn = true;
                else
                    mProvisionalShown = mDelegate->MayShowInMainFrame(uri);
            }
            mDocumentOwn = mProvisionalOwn;
            mDocumentShown = mProvisionalShown && (mProvisionalOwn || mDelegate->MayShowInMainFrame(uri));
            mDocumentURI = uri;
            if (mProvisionalOwn) mOwnLoadURI.clear();
            mProvisional = false;
            // Only a document that needs no response gets this far unasked ("about:blank",
            // "about:srcdoc"); it stays without the bridge, and the delegate brings its page back.
            if (!mDocumentShown) {
                if (!mProvisionalRefused) Refuse(uri, false);
                mDelegate->OnPageReplaced();
            }
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            mProvisional = false;
            break;
    }
}

gboolean MainFrameGuard::LoadFailed(WebKitLoadEvent event, const std::string& uri, const GError* error) {
    // Already reported, or no failure: a load stopped here or by the next one, a response
    // refused here or turned into a download.
    const bool quiet = mProvisionalRefused || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                       g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // The program's own load that failed is over. One that was cancelled was replaced, most
    // often by the program's next load, which may have the same address (the alert's pages all
    // have its base): that one's record stays.
    const bool own = IsOwnLoad(uri);
    if (own && !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) mOwnLoadURI.clear();
    if (!quiet) {
        // A document the main frame may not show that could not even be loaded (an unknown
        // host, a scheme nothing loads) is refused as it would have been once it came.
        if (event == WEBKIT_LOAD_STARTED && !own && !mDelegate->MayShowInMainFrame(uri))
            Refuse(uri, uri == mClickedURI);
        else
            mDelegate->OnLoadFailed(uri, error->message);
    }
    // WebKit would replace the page with one that shows the error; the page shown stays.
    return TRUE;
}

gboolean MainFrameGuard::DecideNavigation(WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const gchar* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = address != nullptr ? address : "";
    const bool byClick = action != nullptr &&
                         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    // A mail address shows nothing in any frame; a click on one may open it outside.
    if (HasScheme(uri, kMailScheme)) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        ReportRefused(uri, byClick);
        return TRUE;
    }
    // Which frame this is for shows only when the main frame's address changes to it.
    mClickedURI = byClick ? uri : std::string();
    return FALSE;
}

gboolean MainFrameGuard::DecideResponse(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    const gchar* address = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    const std::string uri = address != nullptr ? address : "";
    const bool own = IsOwnLoad(uri);
    mProvisionalAnswered = true;
    if (own || mDelegate->MayShowInMainFrame(uri)) {
        mProvisionalShown = true;
        mProvisionalOwn = own;
        return FALSE;
    }
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    if (!mProvisionalRefused) Refuse(uri, uri == mClickedURI);
    return TRUE;
}

}  // namespace Platform
