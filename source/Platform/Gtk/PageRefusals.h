// What a window never grants a page, in any of its frames, and reports to its delegate: a
// download (cancelled before anything is written), a file chooser, printing and permission
// requests (location, notifications, camera and microphone, and the like). The program runs as
// root: each of these would hand a page root's files or write them.
#pragma once

#include <webkit2/webkit2.h>

#include "Platform/WindowSystem.h"

namespace Platform {

class PageRefusals {
public:
    // Watches view and its web context, which serves no other view; until destroyed.
    PageRefusals(WebKitWebView* view, WebViewDelegate* delegate);
    ~PageRefusals();
    PageRefusals(const PageRefusals&) = delete;
    PageRefusals& operator=(const PageRefusals&) = delete;

private:
    static void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) noexcept;
    static gboolean OnFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) noexcept;
    static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer self) noexcept;
    static gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) noexcept;

    WebKitWebView* mView;
    WebKitWebContext* mContext;
    WebViewDelegate* mDelegate;
};

}  // namespace Platform
