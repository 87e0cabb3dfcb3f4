/*
 * Asks the update manager's framework for its client application path and takes a non-null answer
 * as the sign that the manager launched the program. The report methods all branch on that: under
 * the manager they send a result code through setVantrel, otherwise they show a panel. Nothing is
 * cached, so each check asks the framework again. The overloads taking an identifier first compare
 * it with the installer data on disk.
 */
#include "ZUVVantrelWrapper.h"

#include <vector>

#include "CFStringUtilities.h"
#include "MacUtilsPropertyList.h"
#include "Platform/BundleStrings.h"
#include "Platform/FolderTable.h"
#include "Platform/NativeAlert.h"
#include "Vantrel.h"

bool ZUVVantrelWrapper::runningUnderZUV() { return clientAppPath() != nullptr; }

// Tries a buffer of 1024 bytes and, if the answer is 0 with a length, once more with a buffer of
// that length plus one: 3000 leads to 3001 bytes. Any final answer but 1 gives null, and so does
// text that cannot be converted, which callers then read as not launched by the manager.
Platform::UniStringRef ZUVVantrelWrapper::clientAppPath() {
    std::vector<char> buffer(1024, '\0');
    unsigned int length = static_cast<unsigned int>(buffer.size());
    int answer = ZUVGetClientAppPath(&length, buffer.data());
    if (answer == 0) {
        if (length == 0) return nullptr;
        buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        // The length goes in as the buffer's size and comes back changed by the first call, so it
        // has to be set again before the second.
        length = static_cast<unsigned int>(buffer.size());
        answer = ZUVGetClientAppPath(&length, buffer.data());
    }
    if (answer != 1) return nullptr;
    buffer.back() = '\0';  // the framework's text ends inside the buffer whatever it wrote
    return UTF8StdStringToNSString(std::string(buffer.data()));
}

// A message that cannot be converted is left out and the result code is still reported. The local
// text outlives the call that is given its pointer.
bool ZUVVantrelWrapper::setVantrel(int inResultCode, const Platform::UniStringRef& inMessage) {
    std::string message;
    bool hasMessage = inMessage && NSStringToUTF8StdString(inMessage.get(), message);
    return ZUVSetVantrel(inResultCode, hasMessage ? message.c_str() : nullptr) == 1;
}

bool ZUVVantrelWrapper::setVantrel(int inResultCode) { return setVantrel(inResultCode, nullptr); }

// Beyond an unreadable file, an unknown home folder, a list that is no dictionary, and a
// "ZUV_APP_ID" that is absent or not a string all give false.
bool ZUVVantrelWrapper::testZUVID(const Platform::UniStringRef& inID) {
    if (!inID) return true;
    std::string home;
    if (!Platform::CurrentUserHome(home)) return false;
    std::shared_ptr<const Platform::PropertyList> data;
    if (!MacUtils::ReadPropertyListFile(
            home + "/Library/Application Support/Orvex/Updater/Install/OrvexUpdaterInstallerData.plist", data) ||
        !data->IsDictionary())
        return false;
    const Platform::PropertyList* appID = data->Find("ZUV_APP_ID");
    std::string id;
    return appID != nullptr && appID->IsString() && NSStringToUTF8StdString(inID.get(), id) &&
           id == appID->StringValue();
}

bool ZUVVantrelWrapper::cleanup() { return true; }

// With cleanup() doing no work and returning true, the result is simply that of the identifier
// check.
bool ZUVVantrelWrapper::cleanup(const Platform::UniStringRef& inID) { return testZUVID(inID) ? cleanup() : false; }

// A null identifier passes the check, so this then answers as the overload without one does.
Platform::UniStringRef ZUVVantrelWrapper::clientAppPath(const Platform::UniStringRef& inID) {
    return testZUVID(inID) ? clientAppPath() : nullptr;
}

bool ZUVVantrelWrapper::runningUnderZUV(const Platform::UniStringRef& inID) { return clientAppPath(inID) != nullptr; }

namespace {

// Null becomes an empty text, so the panels can take a missing message.
std::string Utf8(const Platform::UniStringRef& text) {
    std::string utf8;
    if (text) NSStringToUTF8StdString(text.get(), utf8);
    return utf8;
}

void ShowCancelledPanel() {
    Platform::ShowPanel(Platform::LocalizedBundleString("Update cancelled title"),
                        Platform::LocalizedBundleString("Update cancelled message"),
                        Platform::LocalizedBundleString("Finish"), true);
}

}  // namespace

void ZUVVantrelWrapper::reportAlreadyUpToDate(const Platform::UniStringRef& inMessage) { reportUpToDate(inMessage); }

// Under the manager code 0 goes out alone; inMessage is shown only in the panel.
void ZUVVantrelWrapper::reportUpToDate(const Platform::UniStringRef& inMessage) {
    if (runningUnderZUV()) {
        setVantrel(0);
        return;
    }
    Platform::ShowPanel(Platform::LocalizedBundleString("UpToDate Title"), Utf8(inMessage),
                        Platform::LocalizedBundleString("Finish"), false);
}

// The manager receives the detail as it is, while the panel sets it into the localized failure
// text.
void ZUVVantrelWrapper::reportUpdateFailed(const Platform::UniStringRef& inDetail) {
    if (runningUnderZUV()) {
        setVantrel(4, inDetail);
        return;
    }
    Platform::ShowPanel(Platform::LocalizedBundleString("Installing the patch title"),
                        Platform::FormatWithDetail(Platform::LocalizedBundleString("Update failed message"), Utf8(inDetail)),
                        Platform::LocalizedBundleString("Finish"), true);
}

void ZUVVantrelWrapper::reportUpdateCancelled() {
    if (runningUnderZUV()) {
        // The manager gets the same localized text that the panel shows as its message.
        setVantrel(2, UTF8StdStringToNSString(Platform::LocalizedBundleString("Update cancelled message")));
        return;
    }
    ShowCancelledPanel();
}

// The detail reaches only the manager, set into its own localized format; run alone, the program
// shows the same panel as for a cancelled update.
void ZUVVantrelWrapper::reportUpdateFailedTryAgain(const Platform::UniStringRef& inDetail) {
    if (runningUnderZUV()) {
        std::string format = Platform::LocalizedBundleString("ZUV_reportUpdateFailedTryAgain");
        setVantrel(2, UTF8StdStringToNSString(Platform::FormatWithDetail(format, Utf8(inDetail))));
        return;
    }
    ShowCancelledPanel();
}
