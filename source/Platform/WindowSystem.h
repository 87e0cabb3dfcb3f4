// The window system of the graphical mode: the application loop, windows that hold one web view,
// and the delegate through which a page reaches the program. No toolkit type appears here; the
// one real implementation (WebKitGTK) lives in Platform/Gtk and is built as a module of the
// program's bundle, loaded on the first OpenWindowSystem; everything else, tests included, sees
// "no display" unless a test installs its own.
// Every call is made on the loop's thread (worker threads post through MainLoop instead).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Platform {

// Receives what a page does. Not owned by the view; outlives it.
//
// The main frame shows only the window's own pages: the documents the program loads itself
// (LoadFile, LoadHTML) and those MayShowInMainFrame allows, also when one of those comes back
// from the page cache (the page went back or forward in its history). A document at an "about:"
// address ("about:blank", "about:srcdoc") is never one of them, whoever asked for it. A
// navigation of the main frame to anything else is stopped before its document is shown, and
// reported through OnNavigationRefused; a load that fails shows no error page. Subframes may
// show what their page puts in them, but never reach the program: bridge calls, frame-load
// reports and EvaluateScript count only while the main frame's document is one of the window's
// pages, looked at again when each arrives. A page never downloads, picks files, prints or gets a
// permission (OnRequestRefused).
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // A bridge call: an alert of the top frame's own script whose text begins with the bridge
    // word, the whole text (a text the view cannot hand over whole never arrives: the page reads
    // null). *reply (empty on entry) is script the page evaluates in its global scope before its
    // alert returns; leave it empty to have nothing evaluated.
    virtual void OnBridgeCall(const std::string& text, std::string* reply) = 0;
    // Any other alert of the page, also one of a subframe of the top frame's origin, whatever its
    // text; shown as a dialog modal to this window alone, so that the window's close request
    // still arrives: it ends the dialog, which the page reads as closed without a choice, and
    // then reaches the window's close handler.
    virtual void OnAlert(const std::string& text) = 0;
    // A confirm panel, likewise; true for the default (accepting) answer.
    virtual bool OnConfirm(const std::string& text) = 0;
    // A frame of another origin than the top frame's opened a dialog (kind: "alert", "confirm" or
    // "prompt"). It was not shown, and was answered as closed without a choice: an alert at once,
    // a confirm with false, a prompt with null. Only the first of each page shown is reported:
    // a page that loops would fill the log.
    virtual void OnFramedDialogRefused(const std::string& kind) = 0;
    // A frame of the page finished loading: the main frame or any subframe.
    virtual void OnFrameLoaded() = 0;
    // The page asked for a link to open in a new window; no window is opened by the view. byClick
    // as for OnNavigationRefused.
    virtual void OnNewWindow(const std::string& url, bool byClick) = 0;
    // The process that ran the page ended (it crashed, ran out of memory or was killed): the page
    // is gone and calls nothing more until something is loaded again. reason says which.
    virtual void OnWebProcessEnded(const std::string& reason) = 0;
    // Whether the main frame may show the document at url, a page's navigation (after each
    // redirect too); the program's own loads are not asked about.
    virtual bool MayShowInMainFrame(const std::string& url) = 0;
    // The main frame was kept from showing url (nothing was shown); byClick when a person's
    // click (or key press) in the page started it and no other link has been reported so far for
    // that click: one click, one link, however many links the page's script clicks. A mail
    // address never loads in any frame and is reported here, and so is a load the main frame may
    // not show that failed before anything came (a host that does not resolve, a scheme nothing
    // loads).
    virtual void OnNavigationRefused(const std::string& url, bool byClick) = 0;
    // The main frame's load of a document it may show failed (reason says why); the page shown
    // before stays.
    virtual void OnLoadFailed(const std::string& url, const std::string& reason) = 0;
    // The main frame's page was replaced by a document that shows without being loaded from
    // anywhere ("about:blank", "about:srcdoc"), which nothing can keep out before it shows; it
    // was refused as above and never reaches the program. The delegate brings back a page of
    // its own (WebView::GoBack, a load) or ends what the page was for.
    virtual void OnPageReplaced() = 0;
    // The page (any of its frames) asked for what no page of the program gets: a download, a file
    // chooser, printing, or a permission (location, notifications, camera and microphone, and
    // the like). It was refused; what names it, for the log.
    virtual void OnRequestRefused(const std::string& what) = 0;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Loads a local file (absolute path) into the main frame.
    virtual void LoadFile(const std::string& path) = 0;
    // Loads HTML text (UTF-8) into the main frame; relative links resolve against baseURL. Text
    // without a base has the address "about:blank", which any page can open as well: it is never
    // one of the window's pages, so the program gives its page text a base.
    virtual void LoadHTML(const std::string& html, const std::string& baseURL) = 0;
    // Shows the main frame's previous page again: from the page cache with its script's state
    // kept, else loaded anew. False when the main frame has no previous page.
    virtual bool GoBack() = 0;
    // Ends the process that runs the page (its script may be stuck for good): OnWebProcessEnded
    // follows, and the next load starts a new one.
    virtual void EndWebProcess() = 0;
    // Runs script in the main frame once the page can take it; results and errors are dropped.
    // Dropped as well while the main frame's document is not one of the window's pages.
    virtual void EvaluateScript(const std::string& script) = 0;
};

// What a window shows of a title: no window manager shows more, and the window system ends the
// program at a window property beyond its request size (256 KiB without the big-requests
// extension, 16 MiB with it).
constexpr std::size_t kMaxWindowTitleBytes = 1024;
// What a dialog shows of a text (a page's alert may hold megabytes): a dialog laid out for
// megabytes takes minutes and cannot be drawn, and one for more than about a thousand characters
// is taller than a small screen, its button out of reach.
constexpr std::size_t kMaxDialogTextBytes = 1024;

// Position and size in screen pixels; y grows downwards.
struct Rect {
    long x = 0;
    long y = 0;
    unsigned long width = 0;
    unsigned long height = 0;
};

// A top-level window filled by one web view, created hidden.
class Window {
public:
    virtual ~Window() = default;
    virtual WebView& View() = 0;
    virtual bool IsVisible() const = 0;
    // Shows the window in front of the others and gives it the keyboard.
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Redraws the page's view.
    virtual void Redraw() = 0;
    // A title longer than kMaxWindowTitleBytes is cut (WindowTitleText).
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetCloseBoxEnabled(bool enabled) = 0;
    // The content area (the web view) in screen coordinates, and its change. A size beyond the
    // screen's work area is cut to it: the screen could not show the rest, and the window system
    // refuses windows larger than 32767 pixels either way.
    virtual Rect ContentRect() const = 0;
    virtual void SetContentRect(const Rect& rect) = 0;
    virtual void Center() = 0;
    // While modal, input to the application's other windows is blocked; their close requests
    // still reach them (a page that shows the modal window again and again must not hold the
    // application open).
    virtual void SetModal(bool modal) = 0;
    // Called when the user asks to close the window; the window itself stays.
    virtual void SetCloseRequestHandler(std::function<void()> handler) = 0;
    // A close request as the window's close button makes it: a dialog of its page ends first
    // (the page reads it as closed without a choice), then the close-request handler runs.
    virtual void RequestClose() = 0;
};

// Every window has a web context of its own, so that one window answers while another window's
// page is blocked in a call. Its web processes run confined (a sandbox of their own namespaces
// that sees of the machine's files only the system's, read-only), and it keeps no web data on
// disk: the pages' files are read for them by the window, outside the sandbox.
struct WindowOptions {
    unsigned long width = 800;
    unsigned long height = 600;
    // Scroll bars of the main frame.
    bool scrolling = true;
    // The Tab key also moves to links.
    bool tabsToLinks = false;
};

// Decides when the application's terminate request ends it and with which exit status: it calls
// end with the status once the application may end, at once or later (from the loop).
typedef std::function<void(std::function<void(int exitStatus)> end)> TerminationDecider;

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual std::unique_ptr<Window> CreateWindow(const WindowOptions& options, WebViewDelegate* delegate) = 0;
    // Makes an image file the application's icon; false when it cannot be read as an image.
    virtual bool SetApplicationIcon(const std::string& path) = 0;
    // Runs the application loop and never returns: didFinishLaunching runs once the loop is up;
    // the process ends through Terminate.
    [[noreturn]] virtual void RunApplication(std::function<void()> didFinishLaunching,
                                             std::function<void()> willTerminate) = 0;
    // The application's terminate request, the one way the application ends, whoever asks: the
    // decider set decides when and with which status (without one: at once, with 0). The end
    // comes from the loop (never inside the current callback): the will-terminate step runs, then
    // the process exits with that status. Only the first request counts.
    virtual void Terminate() = 0;
    // The application's delegate for its terminate requests; null removes it. What it refers to must
    // outlive its setting.
    virtual void SetTerminationDecider(TerminationDecider decider) = 0;
    // Runs one pass of the loop, waiting for something to do when mayBlock; for modal loops.
    virtual void RunLoopOnce(bool mayBlock) = 0;
    // The signals that ask a program to stop (SIGTERM, SIGINT, SIGHUP) no longer end the process
    // once a handler is set: each one that arrives runs handler on the loop's thread with the
    // signal's name ("SIGTERM"), whenever the loop runs next. What it refers to must outlive its
    // setting; null drops the signals.
    virtual void SetStopSignalHandler(std::function<void(const std::string& signalName)> handler) = 0;
    // The connection to the display was lost (its server ended): no window can be used any more
    // and the loop never runs again. handler runs on the loop's thread, inside the window
    // system's call that found the loss; it may block (to wait for work on other threads) but
    // must not use the window system. It answers the exit status, with which the process then
    // ends at once: no will-terminate step, nothing else of the program runs. When the
    // application's end was decided already, the process ends with that status instead; without
    // a handler, with 1.
    virtual void SetDisplayLostHandler(std::function<int()> handler) = 0;
};

enum class DisplayStatus { kReady, kNoDisplay };

// The window system of this process on the display of the environment: *status kReady with the
// system, or kNoDisplay with null (no display can be opened, or the program has no window
// system module in its bundle). The window system takes its own options (such as "--display=") out of
// the command line *argc / *argv. displayLost is its display-lost handler (SetDisplayLostHandler)
// from the display's opening on: a display lost while it opens ends the process through it too.
std::unique_ptr<WindowSystem> OpenWindowSystem(int* argc, char*** argv, std::function<int()> displayLost,
                                               DisplayStatus* status);

// The window-system module registers its opener here once, as it is loaded.
typedef std::unique_ptr<WindowSystem> (*WindowSystemOpener)(int* argc, char*** argv,
                                                            std::function<int()> displayLost, DisplayStatus* status);
void RegisterWindowSystemOpener(WindowSystemOpener opener);

}  // namespace Platform
