// A web page framed by either window tries what no page of the program gets: without a click it
// saves two files (a response its server marks as an attachment, in a frame of its own, and a
// download link it clicks), asks for the person's location and prints; a person clicks its file
// field. Nothing is saved, no dialog opens, each refusal is logged, and both windows go on
// answering their pages.
#include <algorithm>
#include <filesystem>
#include <map>

#include "LocalWebServer.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

namespace fs = std::filesystem;

// The name a download of the window's framed page would be saved as.
std::string SavedName(const std::string& what, const std::string& window) {
    return "quarnix-" + what + "-" + window + ".bin";
}
// The file chooser and the print dialog that WebKit would open as root.
const char* const kDialogTitles = "^(Print|Upload Files?|Select Files?|Open Files?)$";

class PageRequests : public WizardRun {
protected:
    void SetUp() override {
        WizardRun::SetUp();
        // Each window's framed page saves files of names of its own.
        std::map<std::string, LocalWebServer::Response> responses;
        responses["/requests-frame.html"].body = TestPage("requests-frame.html");
        for (const char* window : {"wizard", "alert"}) {
            LocalWebServer::Response& attachment = responses[std::string("/attachment-") + window];
            attachment.body = "#!/bin/sh\necho saved as root\n";
            attachment.contentType = "application/octet-stream";
            attachment.headers = "Content-Disposition: attachment; filename=\"" + SavedName("attachment", window) + "\"\r\n";
            LocalWebServer::Response& linked = responses["/" + SavedName("linked", window)];
            linked.body = std::string(64 * 1024, 'x');
            linked.contentType = "application/octet-stream";
        }
        mServer.reset(new LocalWebServer(responses));
        // Where a download would go: the run's home and its download folder.
        testsupport::MakeDirs(mRun->root() + "/home/Downloads");
        testsupport::MakeDirs(mRun->patchFolder() + "/resources");
        testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                               TestPage("requests.html", {{"@ORIGIN@", mServer->Origin()}}));
    }

    // What the window's framed page asks for by itself, and a person's click on its file field:
    // each refused and logged, no dialog shown, nothing saved.
    void ExpectNothingGrantedIn(const std::string& window, const std::string& name) {
        const std::string refused = "The " + name + " window refused ";
        const std::string query = "?window=" + name;
        WaitForLog(refused + "a download of " + mServer->Origin() + "/attachment-" + name + query);
        WaitForLog(refused + "a download of " + mServer->Origin() + "/" + SavedName("linked", name) + query);
        WaitForLog(refused + "a permission request for location");
        WaitForLog(refused + "printing");
        mDisplay->Click(window, 240, 35);
        WaitForLog(refused + "a file chooser");
        EXPECT_FALSE(mDisplay->HasWindow(kDialogTitles));
        Shot(window, name + "-refused");
        EXPECT_EQ(SavedFiles(), std::vector<std::string>());
    }

    // Files named as downloads anywhere below the run's root (one in progress has a further
    // ending). Looked at as each window is done: WebKit removes a file again when a later
    // download fails.
    std::vector<std::string> SavedFiles() const {
        std::vector<std::string> saved;
        std::error_code error;
        for (fs::recursive_directory_iterator it(mRun->root(), fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("quarnix-", 0) == 0 || name.rfind("attachment", 0) == 0) saved.push_back(it->path().string());
        }
        return saved;
    }

    std::unique_ptr<LocalWebServer> mServer;
};

}  // namespace

TEST_F(PageRequests, NothingIsSavedChosenOrPrintedInEitherWindowAndEachRefusalIsLogged) {
    Start();
    std::string wizard = WaitForWindow("^requests test: ready$");
    ASSERT_FALSE(wizard.empty());
    ExpectNothingGrantedIn(wizard, "wizard");

    mDisplay->Click(wizard, 240, 260);  // the alert
    std::string alert = WaitForWindow("^requests alert: ready$");
    ASSERT_FALSE(alert.empty());
    ExpectNothingGrantedIn(alert, "alert");
    mDisplay->Click(alert, 240, 260);  // closes it

    ASSERT_FALSE(WaitForWindow("^requests test: alert said done$").empty());
    mDisplay->Click(wizard, 240, 260);  // the end
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(SavedFiles(), std::vector<std::string>());
    // The framed page learnt of the refusals: the location was denied and printing returned.
    std::vector<std::string> requests = mServer->Requests();
    for (const char* window : {"wizard", "alert"}) {
        const std::string query = std::string("/report?window=") + window;
        for (const char* answer : {"&location=denied", "&print=returned"})
            EXPECT_NE(std::find(requests.begin(), requests.end(), query + answer), requests.end()) << query + answer;
    }
}

}  // namespace e2ewizard
