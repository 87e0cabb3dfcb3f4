// What the wizard window and the HTML alert window do alike for their pages: answer a bridge
// call through the window's publisher group, inject the support script after a frame load, and
// show a page's plain alerts and confirm panels and the startup-error alerts.
#pragma once

#include <string>
#include <vector>

#include "Platform/WindowSystem.h"

class JSMethodPublisherInterface;

namespace WebPageBridge {

// Calls the method in the group; true with the result text, false when there is no group or
// the group refuses the call, or when a text has no UTF-8 form.
bool DispatchJSMethod(JSMethodPublisherInterface* group, const std::string& name,
                      const std::vector<std::string>& arguments, std::string* result);

// The page's alert text: a bridge call ("WISP", the name, the arguments) is answered through the
// group with the script the page evaluates (*script); any other text is shown as a plain alert
// (and *script stays empty).
void RunJavaScriptAlert(JSMethodPublisherInterface* group, const std::string& text, std::string* script);

// A page's alert that cannot be a bridge call: "JavaScript Alert" with the text.
void ShowPlainAlert(const std::string& text);

// A page's confirm panel with the bundle's "ConfirmationTitle" and "CancelButtonLabel"; true for
// the default button.
bool RunConfirmPanel(const std::string& text);

// The support script of the bundle's shared-support folder.
std::string SupportScriptPath();

// After a frame load: evaluates the support script (the file at scriptPath), one container
// method per published name in ascending order, then the page's load handler. False, with
// nothing evaluated, when the support script is missing.
bool InjectSupportScript(Platform::WebView& view, JSMethodPublisherInterface* group, const std::string& scriptPath);

// The "Startup error" alert with its "Quit" button and the text.
void ShowStartupError(const std::string& text);

// Whether url is the address of a file inside folder (an absolute path without a trailing
// slash): a "file:" address (no host, or "localhost"), its query and fragment aside, whose
// decoded path is folder, a slash and at least one more segment, without empty, "." or ".."
// segments and without an encoded NUL or slash. Nothing is looked up on disk.
bool IsPageOfFolder(const std::string& url, const std::string& folder);

// The "file:" address of a folder (an absolute path), ending with a slash: every byte but
// letters, digits, "-", ".", "_", "~" and "/" percent-encoded.
std::string FolderAddress(const std::string& folder);

// A navigation the window kept from its main frame: logged; a person's click on a web or mail
// address opens it outside the program instead.
void RefuseNavigation(const std::string& url, bool byClick);

// A link the page asked to open in a new window: opened outside the program when a person's click
// asked for it (the first link of that click); else logged and refused.
void OpenNewWindowLink(const std::string& url, bool byClick);

// What the window (named for the log: "wizard", "alert") refused its page, and a load of its
// main frame that failed: logged.
void LogRefusedRequest(const char* window, const std::string& what);
void LogFailedLoad(const char* window, const std::string& url, const std::string& reason);
// A dialog (kind) of a framed page of another origin that the window did not show.
void LogRefusedFramedDialog(const char* window, const std::string& kind);

// setTitle: of both windows: false without a window or for an empty title.
bool SetWindowTitle(Platform::Window* window, const std::string* title);

// setViewWidth:height: of both windows: the content becomes width by height with its top-right
// corner kept, then the window is centered; false without a window.
bool SetViewSize(Platform::Window* window, unsigned long width, unsigned long height);

extern const char* const kMissingResourcesText;      // "Required resources are missing."
extern const char* const kMissingSupportFilesText;   // "Required support files are missing."

}  // namespace WebPageBridge
