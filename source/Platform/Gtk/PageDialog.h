// A dialog that a window's page opens (its alert or confirm), shown by the window system's alert
// presenter while the page waits for the answer. It is modal to its own window only, in a window
// group of its own: a modal grab over every window would also swallow the window's close request,
// and a page that opens dialog after dialog would then hold the window shut for good. So the
// window's close request still reaches the window, which ends the dialog (as closed without a
// choice) and then closes as its close button does.
#pragma once

#include <gtk/gtk.h>

namespace Platform {

class PageDialog {
public:
    // From here to the object's end, the presenter's next dialog is the page's dialog over window.
    // Main thread only; the innermost one counts.
    explicit PageDialog(GtkWindow* window);
    ~PageDialog();
    PageDialog(const PageDialog&) = delete;
    PageDialog& operator=(const PageDialog&) = delete;

    // The page's dialog the presenter is to show now, or null: the innermost PageDialog whose
    // dialog has not been shown yet.
    static PageDialog* Pending();

    GtkWindow* Window() const { return mWindow; }
    // The presenter shows the dialog (in its own window group, over Window()) and runs it; Done
    // once it has ended.
    void Showing(GtkWidget* dialog);
    void Done();
    // Ends the dialog while it is shown, as closed without a choice; false when none is shown.
    bool Dismiss();

private:
    GtkWindow* mWindow;
    GtkWidget* mDialog = nullptr;
    bool mShown = false;
    PageDialog* mOuter;
};

}  // namespace Platform
