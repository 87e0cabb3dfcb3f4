/*
 * Answers what web pages ask of their host window, with free functions that keep no state between
 * calls. A page's alert text is split into parts; a bridge call goes on to the publisher group and
 * comes back as a script for the page to evaluate, while other text becomes a native alert. After
 * a frame load the support script, the published method names and the load handler are evaluated
 * in that order. Further helpers compare "file:" addresses with a folder, refuse or hand out
 * links, and size or title the window.
 */
#include "WebPageBridge.h"

#include <cctype>
#include <map>

#include "CFStringUtilities.h"
#include "ExternalLink.h"
#include "JSBridgeText.h"
#include "JSMethodPublisher.h"
#include "Platform/BoundedFile.h"
#include "Platform/Bundle.h"
#include "Platform/BundleStrings.h"
#include "Platform/NativeAlert.h"
#include "QLMLogger.h"

namespace WebPageBridge {

const char* const kMissingResourcesText = "Required resources are missing.";
const char* const kMissingSupportFilesText = "Required support files are missing.";

namespace {

const char* const kStandardButton = "OK";
// The support script is the bundle's own, small file; a bound keeps a stray file from
// filling memory.
const std::size_t kMaxSupportScriptBytes = 16 * 1024 * 1024;

// The conversion gives null for text that is not valid UTF-8, so the test is whether it gave
// anything.
bool IsUTF8(const std::string& text) { return static_cast<bool>(UTF8StdStringToNSString(text)); }

// Value 0 to 15 of a hex digit in either case, and -1 for any other character, which callers take
// as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a "file:" address, percent-decoded; false for another scheme, another host, a
// bad escape, or an escaped NUL or slash (which no file name holds).
bool FileAddressPath(const std::string& url, std::string* path) {
    const std::string scheme = "file://";
    if (url.size() < scheme.size()) return false;
    for (std::string::size_type i = 0; i < scheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != scheme[i]) return false;
    // The cut is at the first "?" or "#", before decoding, so an escaped "%3F" stays part of the
    // path. With neither present, npos minus 7 is still a huge count and substr takes the whole
    // rest.
    std::string rest = url.substr(scheme.size(), url.find_first_of("?#") - scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return false;
    path->clear();
    for (std::string::size_type i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            *path += rest[i];
            continue;
        }
        // Both digits must lie inside the text; an escape cut short at the end, such as "%4",
        // gives -1 and is refused. For "%41" the digits 4 and 1 give 4 * 16 + 1 = 65, the letter
        // A.
        int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
        int low = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0' || decoded == '/') return false;
        *path += decoded;
        // Passes over the two digits; the loop's own step passes over the percent sign's place.
        i += 2;
    }
    return true;
}

}  // namespace

// Name, arguments and the group's answer must all convert from UTF-8. The answer is collected in a
// local text first, so *result is written only when the call succeeds and keeps its old value on
// every false return.
bool DispatchJSMethod(JSMethodPublisherInterface* group, const std::string& name,
                      const std::vector<std::string>& arguments, std::string* result) {
    if (!IsUTF8(name)) return false;
    for (const std::string& argument : arguments)
        if (!IsUTF8(argument)) return false;
    if (group == nullptr) return false;
    std::string text;
    if (!group->InvokeMethodByName(name, arguments, text)) return false;
    if (!IsUTF8(text)) return false;
    *result = text;
    return true;
}

void RunJavaScriptAlert(JSMethodPublisherInterface* group, const std::string& text, std::string* script) {
    // The first part decides between call and plain alert, so the split has to give at least one
    // part for any text, the empty one included.
    std::vector<std::string> parts = JSBridgeText::SplitCallText(text);
    if (parts[0] != JSBridgeText::kBridgeWord) {
        ShowPlainAlert(text);
        return;
    }
    std::string result;
    bool called = false;
    // The bridge word alone has no method name: nothing is dispatched and the page gets the script
    // for a failed call. With exactly two parts the argument list is empty.
    if (parts.size() >= 2) {
        std::vector<std::string> arguments(parts.begin() + 2, parts.end());
        called = DispatchJSMethod(group, parts[1], arguments, &result);
    }
    *script = JSBridgeText::ResultScript(called ? &result : nullptr);
}

void ShowPlainAlert(const std::string& text) { Platform::ShowPanel("JavaScript Alert", text, kStandardButton, false); }

// Any answer other than the default button counts as a refusal.
bool RunConfirmPanel(const std::string& text) {
    Platform::AlertRequest request;
    request.message = Platform::LocalizedBundleString("ConfirmationTitle");
    request.informativeText = text;
    request.defaultButton = kStandardButton;
    request.alternateButton = Platform::LocalizedBundleString("CancelButtonLabel");
    return Platform::RunAlert(request) == Platform::AlertAnswer::kDefault;
}

std::string SupportScriptPath() { return Platform::MainBundlePath() + "/Contents/SharedSupport/onFrameLoad.js"; }

bool InjectSupportScript(Platform::WebView& view, JSMethodPublisherInterface* group, const std::string& scriptPath) {
    std::string script;
    // Any outcome but a complete read, a file over the bound included, returns before the view has
    // been touched.
    if (Platform::ReadBoundedRegularFile(scriptPath, kMaxSupportScriptBytes, script) !=
        Platform::BoundedReadResult::kRead)
        return false;
    view.EvaluateScript(script);
    if (group != nullptr) {
        // The map hands out its names in sorted order, so the container methods are made in the
        // same order on each load. Without a group this step is skipped, but the load handler
        // below still runs.
        std::map<std::string, unsigned int> methods = group->GetAllMethods();
        for (const auto& method : methods) view.EvaluateScript("WISPCreateContainerMethod('" + method.first + "');");
    }
    // Comes last so that the page's handler finds the container methods already made.
    view.EvaluateScript("WISPCallOnLoadHandler();");
    return true;
}

// Compares decoded text, so an escaped ".." ("%2e%2e") is caught like a plain one.
bool IsPageOfFolder(const std::string& url, const std::string& folder) {
    std::string path;
    if (folder.empty() || folder[0] != '/' || !FileAddressPath(url, &path)) return false;
    // For the folder "/a/b", "/a/b/" is too short and "/a/bc/x" fails because a "c" stands where
    // the slash must be. The length test comes first and keeps the index within the path.
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
        return false;
    std::string::size_type start = folder.size() + 1;
    // Walks the segments after the folder: "/a/b/c/../d" passes "c" and is refused at "..". A
    // doubled or trailing slash shows up as an empty segment and is refused as well.
    for (;;) {
        std::string::size_type end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string FolderAddress(const std::string& folder) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string address = "file://";
    for (char c : folder) {
        // Taken as unsigned so that the shift below gives 0 to 15 for bytes above 127 too: 0xC3
        // becomes "%C3", a space "%20".
        unsigned char byte = static_cast<unsigned char>(c);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            address += c;
        } else {
            address += '%';
            address += kHex[byte >> 4];
            address += kHex[byte & 0x0F];
        }
    }
    if (address.back() != '/') address += '/';
    return address;
}

// The refusal is logged whether or not the address then opens outside; a navigation that no click
// caused goes no further than the log.
void RefuseNavigation(const std::string& url, bool byClick) {
    QLM_Logger_Log("%s: %s: Refused to show %s in the window: it shows only its own pages\n", "QLM", "_info_",
                   url.c_str());
    if (byClick && ExternalLink::IsOpenableAddress(url)) ExternalLink::OpenInDefaultApplication(url);
}

void OpenNewWindowLink(const std::string& url, bool byClick) {
    if (byClick) {
        ExternalLink::OpenInDefaultApplication(url);
        return;
    }
    QLM_Logger_Log("%s: %s: Refused to open the link %s: only a person's click opens a link outside, one link a "
                   "click\n", "QLM", "_info_", url.c_str());
}

void LogRefusedRequest(const char* window, const std::string& what) {
    QLM_Logger_Log("%s: %s: The %s window refused %s: no page of this program gets it\n", "QLM", "_info_", window,
                   what.c_str());
}

void LogFailedLoad(const char* window, const std::string& url, const std::string& reason) {
    QLM_Logger_Log("%s: %s: The %s window could not load %s (%s); its page stays\n", "QLM", "_info_", window,
                   url.c_str(), reason.c_str());
}

void LogRefusedFramedDialog(const char* window, const std::string& kind) {
    QLM_Logger_Log("%s: %s: The %s window did not show the %s of a framed page of another origin and answered it as "
                   "dismissed; it shows no dialogs of such frames, and logs only the first of each page\n",
                   "QLM", "_info_", window, kind.c_str());
}

bool SetWindowTitle(Platform::Window* window, const std::string* title) {
    if (window == nullptr || title == nullptr || title->empty()) return false;
    window->SetTitle(*title);
    return true;
}

bool SetViewSize(Platform::Window* window, unsigned long width, unsigned long height) {
    if (window == nullptr) return false;
    // y grows downwards here: keeping the top-right corner moves only x.
    Platform::Rect content = window->ContentRect();
    Platform::Rect resized;
    // The right edge stays put: x 100 and width 800 resized to 600 gives x 300, and both end at
    // 900. The casts to long let a wider content give a negative x instead of wrapping around.
    resized.x = content.x + static_cast<long>(content.width) - static_cast<long>(width);
    resized.y = content.y;
    resized.width = width;
    resized.height = height;
    window->SetContentRect(resized);
    window->Center();
    return true;
}

void ShowStartupError(const std::string& text) { Platform::ShowPanel("Startup error", text, "Quit", true); }

}  // namespace WebPageBridge
