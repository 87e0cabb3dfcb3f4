/*
 * Links the page dialogs under way into a stack, innermost first, so the alert presenter can find
 * one still waiting to be shown.
 */
#include "Platform/Gtk/PageDialog.h"

namespace Platform {
namespace {

PageDialog* gInnermost = nullptr;

}  // namespace

PageDialog::PageDialog(GtkWindow* window) : mWindow(window), mOuter(gInnermost) { gInnermost = this; }

// Holds only if dialogs are destroyed in reverse order of their making.
PageDialog::~PageDialog() { gInnermost = mOuter; }

PageDialog* PageDialog::Pending() { return gInnermost != nullptr && !gInnermost->mShown ? gInnermost : nullptr; }

void PageDialog::Showing(GtkWidget* dialog) {
    mShown = true;
    mDialog = dialog;
    // The window keeps its own group; the dialog's grab stays within this one.
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(dialog));
    g_object_unref(group);
}

void PageDialog::Done() { mDialog = nullptr; }

bool PageDialog::Dismiss() {
    if (mDialog == nullptr) return false;
    // Ends gtk_dialog_run with neither button's response; the presenter then calls Done and
    // destroys the widget.
    gtk_dialog_response(GTK_DIALOG(mDialog), GTK_RESPONSE_DELETE_EVENT);
    return true;
}

}  // namespace Platform
