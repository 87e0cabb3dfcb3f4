// The window system of the graphical mode on GTK 3 and WebKitGTK: GTK's main loop (GLib's
// default context, the one worker threads post to), real dialogs for native alerts, and the
// end of the application from an idle callback; the stop signals and the loss of the display
// reach the program's handlers instead of ending the process at once.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Gtk/DisplayLoss.h"
#include "Platform/Gtk/GLibMainLoop.h"
#include "Platform/Gtk/GtkWebWindow.h"
#include "Platform/Gtk/PageDialog.h"
#include "Platform/Gtk/WindowLimits.h"
#include "Platform/NativeAlert.h"
#include "Platform/WindowSystem.h"

namespace Platform {
namespace {

const gint kDefaultResponse = 1000;
const gint kAlternateResponse = 1001;

class GtkAlertPresenter : public AlertPresenter {
public:
    AlertAnswer Present(const AlertRequest& request) override {
        PageDialog* page = PageDialog::Pending();
        GtkWidget* dialog = gtk_message_dialog_new(page != nullptr ? page->Window() : ActiveWindow(), GTK_DIALOG_MODAL,
                                                   request.critical ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_NONE, "%s", DialogText(request.message).c_str());
        if (!request.informativeText.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                     DialogText(request.informativeText).c_str());
        if (!request.alternateButton.empty())
            gtk_dialog_add_button(GTK_DIALOG(dialog), request.alternateButton.c_str(), kAlternateResponse);
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.defaultButton.c_str(), kDefaultResponse);
        BreakLongWords(dialog);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDefaultResponse);
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        // Named in the task bar (and to tools that find windows by name) by its message.
        gtk_window_set_title(GTK_WINDOW(dialog), WindowTitleText(request.message).c_str());
        if (page != nullptr) page->Showing(dialog);
        gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        if (page != nullptr) page->Done();
        gtk_widget_destroy(dialog);
        if (response == kDefaultResponse || request.alternateButton.empty()) return AlertAnswer::kDefault;
        if (response == kAlternateResponse) return AlertAnswer::kAlternate;
        return request.closedAnswer;
    }

private:
    // A word wider than the dialog (a page's text may be one) is broken between characters, or
    // it would stretch the dialog past the screen and past what the window system takes.
    static void BreakLongWords(GtkWidget* dialog) {
        GList* texts = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
        for (GList* item = texts; item != nullptr; item = item->next)
            if (GTK_IS_LABEL(item->data)) gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
        g_list_free(texts);
    }

    static GtkWindow* ActiveWindow() {
        GList* windows = gtk_window_list_toplevels();
        GtkWindow* active = nullptr;
        for (GList* item = windows; item != nullptr; item = item->next) {
            GtkWindow* window = GTK_WINDOW(item->data);
            if (gtk_widget_get_visible(GTK_WIDGET(window)) && (active == nullptr || gtk_window_is_active(window)))
                active = window;
        }
        g_list_free(windows);
        return active;
    }
};

class GtkWindowSystem : public WindowSystem {
public:
    // Made before the toolkit opens the display, so that a display lost while it opens ends as any
    // later loss does, through displayLost.
    explicit GtkWindowSystem(std::function<int()> displayLost) : mDisplayLost(std::move(displayLost)) {
        SetAlertPresenter(&mPresenter);
        EndProcessOnDisplayLoss([this] { return DisplayLostStatus(); });
    }
    ~GtkWindowSystem() override {
        EndProcessOnDisplayLoss(nullptr);
        for (guint source : mSignalSources) g_source_remove(source);
        SetAlertPresenter(nullptr);
    }

    std::unique_ptr<Window> CreateWindow(const WindowOptions& options, WebViewDelegate* delegate) override {
        return std::make_unique<GtkWebWindow>(options, delegate);
    }

    bool SetApplicationIcon(const std::string& path) override {
        GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        if (icon == nullptr) return false;
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        return true;
    }

    [[noreturn]] void RunApplication(std::function<void()> didFinishLaunching,
                                     std::function<void()> willTerminate) override {
        mDidFinishLaunching = std::move(didFinishLaunching);
        mWillTerminate = std::move(willTerminate);
        g_idle_add(&GtkWindowSystem::FinishLaunching, this);
        gtk_main();
        // Nothing quits GTK's loop; should it end anyway, the application ends as terminated.
        EndApplication(this);
        std::exit(mExitStatus);
    }

    void Terminate() override {
        if (mTerminating) return;
        mTerminating = true;
        if (!mDecider) {
            End(0);
            return;
        }
        mDecider([this](int exitStatus) { End(exitStatus); });
    }

    void SetTerminationDecider(TerminationDecider decider) override { mDecider = std::move(decider); }

    void RunLoopOnce(bool mayBlock) override { g_main_context_iteration(nullptr, mayBlock ? TRUE : FALSE); }

    void SetStopSignalHandler(std::function<void(const std::string&)> handler) override {
        mStopSignalHandler = std::move(handler);
        // GLib's sources take the signals for good: the signal's own handler only wakes the loop,
        // which then runs the program's handler.
        if (!mStopSignalHandler || !mSignalSources.empty()) return;
        for (const StopSignal& stop : mStopSignals)
            mSignalSources.push_back(g_unix_signal_add(stop.number, &GtkWindowSystem::OnStopSignal,
                                                       const_cast<StopSignal*>(&stop)));
    }

    void SetDisplayLostHandler(std::function<int()> handler) override { mDisplayLost = std::move(handler); }

private:
    struct StopSignal {
        GtkWindowSystem* self;
        int number;
        const char* name;
    };

    static gboolean OnStopSignal(gpointer data) noexcept {
        const StopSignal* stop = static_cast<const StopSignal*>(data);
        // An exception must not unwind through GLib's C frames; the handler handles its own.
        try {
            if (stop->self->mStopSignalHandler) stop->self->mStopSignalHandler(stop->name);
        } catch (...) {
        }
        return G_SOURCE_CONTINUE;
    }

    // On the loop's thread, inside whatever call found the loss.
    int DisplayLostStatus() {
        if (mEnding) return mExitStatus;
        return mDisplayLost ? mDisplayLost() : 1;
    }

    static gboolean FinishLaunching(gpointer data) {
        GtkWindowSystem* self = static_cast<GtkWindowSystem*>(data);
        if (self->mDidFinishLaunching) self->mDidFinishLaunching();
        return G_SOURCE_REMOVE;
    }

    void End(int exitStatus) {
        if (mEnding) return;
        mEnding = true;
        mExitStatus = exitStatus;
        g_idle_add(&GtkWindowSystem::EndApplication, this);
    }

    // The application's end: the will-terminate step, then the process exits with the status
    // decided.
    static gboolean EndApplication(gpointer data) {
        GtkWindowSystem* self = static_cast<GtkWindowSystem*>(data);
        std::function<void()> willTerminate = std::move(self->mWillTerminate);
        self->mWillTerminate = nullptr;
        if (willTerminate) willTerminate();
        std::exit(self->mExitStatus);
    }

    GtkAlertPresenter mPresenter;
    std::function<void()> mDidFinishLaunching;
    std::function<void()> mWillTerminate;
    TerminationDecider mDecider;
    std::function<void(const std::string&)> mStopSignalHandler;
    std::function<int()> mDisplayLost;
    const StopSignal mStopSignals[3] = {{this, SIGTERM, "SIGTERM"}, {this, SIGINT, "SIGINT"}, {this, SIGHUP, "SIGHUP"}};
    std::vector<guint> mSignalSources;
    bool mTerminating = false;  // the terminate request came
    bool mEnding = false;       // ... and its end was decided
    int mExitStatus = 0;
};

std::unique_ptr<WindowSystem> OpenGtkWindowSystem(int* argc, char*** argv, std::function<int()> displayLost,
                                                  DisplayStatus* status) {
    // The toolkit asks the display about its GL as it opens it, and a display lost in the middle
    // of that ends the process inside the GL library, where no handler of the loss is asked.
    // Nothing here draws with GL: the web views draw without hardware acceleration.
    g_setenv("GDK_GL", "disable", TRUE);
    auto windowSystem = std::make_unique<GtkWindowSystem>(std::move(displayLost));
    if (!gtk_init_check(argc, argv)) {
        *status = DisplayStatus::kNoDisplay;
        return nullptr;
    }
    *status = DisplayStatus::kReady;
    return windowSystem;
}

// Registered when the program loads this module; the program's entry stays unaware of which
// window system it has.
const bool kRegistered = (RegisterWindowSystemOpener(&OpenGtkWindowSystem),
                          RegisterDefaultMainLoop(&GLibDefaultContextLoop()), true);

}  // namespace
}  // namespace Platform
