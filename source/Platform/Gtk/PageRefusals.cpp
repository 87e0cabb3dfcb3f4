#include "Platform/Gtk/PageRefusals.h"

#include <string>

namespace Platform {
namespace {

// The permission a request is for, in words; the type name for a kind this list does not know.
std::string PermissionName(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "location";
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "notifications";
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return "camera or microphone";
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "the list of devices";
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "pointer lock";
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "the clipboard";
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "website data";
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "media keys";
    if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) return "installing media plug-ins";
    return G_OBJECT_TYPE_NAME(request);
}

}  // namespace

PageRefusals::PageRefusals(WebKitWebView* view, WebViewDelegate* delegate)
    : mView(view), mContext(webkit_web_view_get_context(view)), mDelegate(delegate) {
    // Downloads belong to the context, whichever frame started them.
    g_signal_connect(mContext, "download-started", G_CALLBACK(OnDownloadStarted), this);
    g_signal_connect(mView, "run-file-chooser", G_CALLBACK(OnFileChooser), this);
    g_signal_connect(mView, "print", G_CALLBACK(OnPrint), this);
    g_signal_connect(mView, "permission-request", G_CALLBACK(OnPermissionRequest), this);
}

PageRefusals::~PageRefusals() {
    g_signal_handlers_disconnect_by_data(mContext, this);
    g_signal_handlers_disconnect_by_data(mView, this);
}

// Cancelled as it starts: its destination is asked for only once its response has come, so
// nothing of it is ever written.
void PageRefusals::OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
    webkit_download_cancel(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    static_cast<PageRefusals*>(data)->mDelegate->OnRequestRefused(std::string("a download of ") +
                                                                  (uri != nullptr ? uri : "an unknown address"));
}

gboolean PageRefusals::OnFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) noexcept {
    webkit_file_chooser_request_cancel(request);
    static_cast<PageRefusals*>(data)->mDelegate->OnRequestRefused("a file chooser");
    return TRUE;
}

gboolean PageRefusals::OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer data) noexcept {
    static_cast<PageRefusals*>(data)->mDelegate->OnRequestRefused("printing");
    return TRUE;  // no print dialog
}

gboolean PageRefusals::OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) noexcept {
    webkit_permission_request_deny(request);
    static_cast<PageRefusals*>(data)->mDelegate->OnRequestRefused("a permission request for " +
                                                                  PermissionName(request));
    return TRUE;
}

}  // namespace Platform
