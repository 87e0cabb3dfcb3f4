// The WebKitGTK window. WebKit runs script evaluated from the UI process only after a page's
// alert has returned, so the page would read a stale answer; instead the bridge's scripts
// (PageScripts) turn a bridge call into a prompt carrying this window's token, the prompt is
// answered synchronously with the script to evaluate, and the page evaluates it in its global
// scope before alert returns. The call's text comes with its length, since the prompt's text
// reaches this side as a C string.
//
// The same scripts announce each alert, confirm and prompt of the top frame's script (and of
// frames of its origin, which hand theirs to the top frame) with a token prompt right before it.
// WebKit does not tell which frame a dialog comes from; a dialog nobody announced is one of a
// frame of another origin, which cannot reach the top frame's scripts nor learn the token: the
// token lives in a script world no page script can reach. Such a dialog is not shown: a framed web
// page that opens dialog after dialog would otherwise keep the person from the window.
//
// Only the window's own pages reach the program: the main frame is kept to them (MainFrameGuard),
// and a call, a frame-load report or a script of the program counts only while the guard finds
// the main frame's document to be one of them.
#include "Platform/Gtk/GtkWebWindow.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <vector>

#include "Platform/Gtk/PageDialog.h"
#include "Platform/Gtk/PageScripts.h"
#include "Platform/Gtk/WindowLimits.h"

namespace Platform {
namespace {

std::string NewToken() {
    std::random_device device;
    char text[64];
    std::snprintf(text, sizeof text, "quarnix-bridge-%08x%08x%08x%08x:", device(), device(), device(), device());
    return text;
}

void AddUserScript(WebKitUserContentManager* content, const std::string& source,
                   WebKitUserContentInjectedFrames frames, const char* world) {
    WebKitUserScript* script =
        world != nullptr ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                            world, nullptr, nullptr)
                         : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The windows of the process that are alive now; main thread only.
std::vector<GtkWebWindow*>& LiveWindows() {
    static std::vector<GtkWebWindow*> windows;
    return windows;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The call text of "<length>:<text>", the length counted in UTF-16 units as the page's script
// counts it; false when the text is not whole UTF-8 of exactly that length (a NUL ended it).
bool TakeCountedText(const std::string& message, std::string* text) {
    std::string::size_type colon = message.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 10) return false;
    unsigned long long declared = 0;
    for (std::string::size_type i = 0; i < colon; ++i) {
        if (message[i] < '0' || message[i] > '9') return false;
        declared = declared * 10 + static_cast<unsigned>(message[i] - '0');
    }
    const char* start = message.c_str() + colon + 1;
    const std::size_t length = message.size() - colon - 1;
    if (!g_utf8_validate(start, static_cast<gssize>(length), nullptr)) return false;
    unsigned long long units = 0;
    for (const char* at = start; at < start + length; at = g_utf8_next_char(at))
        units += g_utf8_get_char(at) >= 0x10000 ? 2 : 1;
    if (units != declared) return false;
    text->assign(start, length);
    return true;
}

// A context for one window: its web processes confined by bubblewrap (namespaces of their own,
// a system-call filter, no new privileges, of the machine's files only the system's, read-only,
// the display's socket and the user's cache folder; run as root they keep root's capabilities
// inside, which bubblewrap leaves to root) and no web data kept on disk, so that the sandbox
// need not open more of root's home for writing. The pages' own files are read by the network
// process, outside the sandbox: the sandbox needs no path of the patch folder.
WebKitWebContext* NewConfinedWebContext() {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return context;
}

// A window position the window system takes (16-bit coordinates).
gint ScreenCoordinate(long value) {
    const long limit = 32767;
    return static_cast<gint>(value < -limit ? -limit : value > limit ? limit : value);
}

}  // namespace

GtkWebWindow::GtkWebWindow(const WindowOptions& options, WebViewDelegate* delegate)
    : mDelegate(delegate), mToken(NewToken()), mWidth(options.width), mHeight(options.height) {
    WebKitWebContext* context = NewConfinedWebContext();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    AddUserScript(content, BridgeWorldScript(mToken), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kBridgeWorld);
    AddUserScript(content, kPageSideScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
    AddUserScript(content, kFrameDialogsScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    if (!options.scrolling) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            "html, body { overflow: hidden !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
    mView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    mGuard.reset(new MainFrameGuard(mView, mDelegate, [this] { return TakePersonsClick(); }));
    mRefusals.reset(new PageRefusals(mView, mDelegate));

    WebKitSettings* settings = webkit_web_view_get_settings(mView);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_tabs_to_links(settings, options.tabsToLinks);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    g_signal_connect(mView, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(mView, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(mView, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(mView, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(mView, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(mView, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    // Ahead of the view's own handlers, which hand the input to the page.
    g_signal_connect(mView, "button-press-event", G_CALLBACK(OnPersonsInput), this);
    g_signal_connect(mView, "key-press-event", G_CALLBACK(OnPersonsInput), this);
    // Nothing can be dropped on the page.
    gtk_drag_dest_unset(GTK_WIDGET(mView));

    mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(mWindow), GTK_WIDGET(mView));
    ApplyContentSize();
    g_signal_connect(mWindow, "delete-event", G_CALLBACK(OnDelete), this);
    // The window belongs to this object, not to GTK's list of toplevels.
    g_object_ref_sink(mWindow);
    LiveWindows().push_back(this);
}

GtkWebWindow::~GtkWebWindow() {
    if (mModal) SetModal(false);
    std::vector<GtkWebWindow*>& windows = LiveWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    mRefusals.reset();
    mGuard.reset();
    g_signal_handlers_disconnect_by_data(mView, this);
    g_signal_handlers_disconnect_by_data(mWindow, this);
    gtk_widget_destroy(mWindow);
    g_object_unref(mWindow);
}

bool GtkWebWindow::IsVisible() const { return gtk_widget_get_visible(mWindow); }

void GtkWebWindow::Show() {
    gtk_widget_show_all(mWindow);
    gtk_window_present(GTK_WINDOW(mWindow));
    gtk_widget_grab_focus(GTK_WIDGET(mView));
}

void GtkWebWindow::Hide() { gtk_widget_hide(mWindow); }

void GtkWebWindow::Redraw() { gtk_widget_queue_draw(GTK_WIDGET(mView)); }

void GtkWebWindow::SetTitle(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(mWindow), WindowTitleText(title).c_str());
}

void GtkWebWindow::SetCloseBoxEnabled(bool enabled) { gtk_window_set_deletable(GTK_WINDOW(mWindow), enabled); }

Rect GtkWebWindow::ContentRect() const {
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(mWindow), &x, &y);
    Rect rect;
    rect.x = x;
    rect.y = y;
    rect.width = mWidth;
    rect.height = mHeight;
    return rect;
}

void GtkWebWindow::ApplyContentSize() {
    const gint width = static_cast<gint>(mWidth);
    const gint height = static_cast<gint>(mHeight);
    // The person cannot resize the window, the page can, smaller as well as larger: the size is
    // pinned by equal least and greatest sizes rather than by a window that is not resizable,
    // which GTK never shrinks below a size it once had.
    GdkGeometry hints = {};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(mWindow), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_widget_set_size_request(GTK_WIDGET(mView), width, height);
    gtk_window_resize(GTK_WINDOW(mWindow), width, height);
}

bool GtkWebWindow::WorkArea(GdkRectangle* area) const {
    GdkDisplay* display = gtk_widget_get_display(mWindow);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return false;
    gdk_monitor_get_workarea(monitor, area);
    return true;
}

void GtkWebWindow::SetContentRect(const Rect& rect) {
    GdkRectangle area = {0, 0, SHRT_MAX, SHRT_MAX};
    WorkArea(&area);
    mWidth = LengthOnScreen(rect.width, static_cast<unsigned long>(area.width));
    mHeight = LengthOnScreen(rect.height, static_cast<unsigned long>(area.height));
    ApplyContentSize();
    gtk_window_move(GTK_WINDOW(mWindow), ScreenCoordinate(rect.x), ScreenCoordinate(rect.y));
}

void GtkWebWindow::Center() {
    GdkRectangle area;
    if (!WorkArea(&area)) return;
    long x = area.x + (static_cast<long>(area.width) - static_cast<long>(mWidth)) / 2;
    long y = area.y + (static_cast<long>(area.height) - static_cast<long>(mHeight)) / 2;
    gtk_window_move(GTK_WINDOW(mWindow), static_cast<gint>(x < area.x ? area.x : x),
                    static_cast<gint>(y < area.y ? area.y : y));
}

void GtkWebWindow::SetModal(bool modal) {
    if (modal == mModal) return;
    mModal = modal;
    // Modal in a window group of its own: GTK drops a close request to any window of the group
    // that holds a modal grab, so a page that shows this window again each time it ends would
    // hold every other window open. The other windows' pages are kept from input instead.
    if (modal) {
        GtkWindowGroup* group = gtk_window_group_new();
        gtk_window_group_add_window(group, GTK_WINDOW(mWindow));
        g_object_unref(group);
        gtk_window_set_modal(GTK_WINDOW(mWindow), TRUE);
    } else {
        gtk_window_set_modal(GTK_WINDOW(mWindow), FALSE);
        gtk_window_group_remove_window(gtk_window_get_group(GTK_WINDOW(mWindow)), GTK_WINDOW(mWindow));
    }
    for (GtkWebWindow* other : LiveWindows())
        if (other != this) other->BlockInput(modal);
}

void GtkWebWindow::BlockInput(bool block) {
    mInputBlocks += block ? 1 : -1;
    gtk_widget_set_sensitive(GTK_WIDGET(mView), mInputBlocks == 0);
}

void GtkWebWindow::SetCloseRequestHandler(std::function<void()> handler) { mCloseHandler = std::move(handler); }

void GtkWebWindow::LoadFile(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    mGuard->LoadURI(uri);
    g_free(uri);
}

void GtkWebWindow::LoadHTML(const std::string& html, const std::string& baseURL) { mGuard->LoadHTML(html, baseURL); }

bool GtkWebWindow::GoBack() {
    if (!webkit_web_view_can_go_back(mView)) return false;
    webkit_web_view_go_back(mView);
    return true;
}

void GtkWebWindow::EndWebProcess() { webkit_web_view_terminate_web_process(mView); }

void GtkWebWindow::EvaluateScript(const std::string& script) {
    if (!mGuard->ShowsOwnPage()) return;
    webkit_web_view_evaluate_javascript(mView, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

bool GtkWebWindow::HandlePrompt(WebKitScriptDialog* dialog) {
    std::string message = webkit_script_dialog_get_message(dialog);
    if (!StartsWith(message, mToken)) return false;
    std::string request = message.substr(mToken.size());
    if (request == kDialogTag) {
        mDialogAnnounced = true;
        webkit_script_dialog_prompt_set_text(dialog, "");
        return true;
    }
    std::string reply;
    std::string text;
    // A document that is not one of the window's pages gets no answer: its page reads null. So
    // does a call whose text did not arrive whole: no method ever sees it cut short.
    if (mGuard->ShowsOwnPage()) {
        if (StartsWith(request, kCallTag)) {
            if (TakeCountedText(request.substr(std::char_traits<char>::length(kCallTag)), &text))
                mDelegate->OnBridgeCall(text, &reply);
        } else if (request == kFrameTag) {
            mDelegate->OnFrameLoaded();
        }
    }
    webkit_script_dialog_prompt_set_text(dialog, reply.c_str());
    return true;
}

bool GtkWebWindow::TakeAnnouncement() {
    const bool announced = mDialogAnnounced;
    mDialogAnnounced = false;
    return announced;
}

void GtkWebWindow::RefuseFramedDialog(WebKitScriptDialog* dialog, const char* kind) {
    // Answered as closed without a choice: nothing for an alert, false for a confirm, null for a
    // prompt (no text set). One report a page: a page that loops would fill the log.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    if (mFramedDialogReported) return;
    mFramedDialogReported = true;
    mDelegate->OnFramedDialogRefused(kind);
}

void GtkWebWindow::RunPageDialog(WebKitScriptDialog* dialog) {
    {
        PageDialog shown(GTK_WINDOW(mWindow));
        mPageDialog = &shown;
        // Modal to this window: the page gets no input meanwhile.
        BlockInput(true);
        const std::string text = webkit_script_dialog_get_message(dialog);
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, mDelegate->OnConfirm(text));
        else
            mDelegate->OnAlert(text);
        BlockInput(false);
        mPageDialog = nullptr;
    }
    // A close request ended the dialog: the window now closes as its close button does.
    if (mCloseAfterDialog) {
        mCloseAfterDialog = false;
        if (mCloseHandler) mCloseHandler();
    }
}

gboolean GtkWebWindow::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    GtkWebWindow* self = static_cast<GtkWebWindow*>(data);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            if (self->TakeAnnouncement())
                self->RunPageDialog(dialog);
            else
                self->RefuseFramedDialog(dialog, webkit_script_dialog_get_dialog_type(dialog) ==
                                                         WEBKIT_SCRIPT_DIALOG_ALERT ? "alert" : "confirm");
            return TRUE;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (self->HandlePrompt(dialog)) return TRUE;
            if (!self->TakeAnnouncement()) {
                self->RefuseFramedDialog(dialog, "prompt");
                return TRUE;
            }
            // The page's own prompt goes to WebKit's own dialog, drawn inside the view.
            return FALSE;
        default:
            return FALSE;
    }
}

void GtkWebWindow::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    GtkWebWindow* self = static_cast<GtkWebWindow*>(data);
    self->mGuard->LoadChanged(event);
    // A new page: its framed pages' first refused dialog is reported again.
    if (event == WEBKIT_LOAD_COMMITTED) self->mFramedDialogReported = false;
    // Not for a refused document: it is none of the window's pages, and its end is not the end of
    // a load the window waits for.
    if (event == WEBKIT_LOAD_FINISHED && self->mGuard->ShowsOwnPage()) self->mDelegate->OnFrameLoaded();
}

gboolean GtkWebWindow::OnLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
    return static_cast<GtkWebWindow*>(data)->mGuard->LoadFailed(event, uri != nullptr ? uri : "", error);
}

gboolean GtkWebWindow::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    GtkWebWindow* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return self->mGuard->DecideNavigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return self->mGuard->DecideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_policy_decision_ignore(decision);
    if (uri == nullptr || *uri == '\0') return TRUE;
    const bool byClick = webkit_navigation_action_is_user_gesture(action) && self->TakePersonsClick();
    self->mDelegate->OnNewWindow(uri, byClick);
    return TRUE;
}

gboolean GtkWebWindow::OnPersonsInput(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    static_cast<GtkWebWindow*>(data)->mUnusedClick = true;
    return FALSE;
}

bool GtkWebWindow::TakePersonsClick() {
    const bool unused = mUnusedClick;
    mUnusedClick = false;
    return unused;
}

gboolean GtkWebWindow::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page has no context menu
}

void GtkWebWindow::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    const char* text = "ended";
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: text = "crashed"; break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: text = "exceeded its memory limit"; break;
        default: break;
    }
    static_cast<GtkWebWindow*>(data)->mDelegate->OnWebProcessEnded(text);
}

gboolean GtkWebWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->RequestClose();
    return TRUE;
}

void GtkWebWindow::RequestClose() {
    // The page waits in its dialog: the dialog ends first, and the window closes once the page's
    // call has its answer (RunPageDialog).
    if (mPageDialog != nullptr && mPageDialog->Dismiss()) {
        mCloseAfterDialog = true;
        return;
    }
    if (mCloseHandler) mCloseHandler();
}

}  // namespace Platform
