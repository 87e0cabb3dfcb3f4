// What a page's script cannot do to its bridge, and what it may. A page that wraps every built-in
// a bridge could call through never sees the bridge's token, so a framed web page it hands its
// finds to reaches neither the bridge nor a dialog, and dialog texts that cannot be converted leave
// nothing behind for such a frame; a page that changes its own address in place (pushState) keeps
// its bridge, in the wizard and in an alert. Each is tried again once the page has come back.
#include <algorithm>

#include "LocalWebServer.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

LocalWebServer::Response Page(const std::string& text) {
    LocalWebServer::Response response;
    response.body = text;
    return response;
}

// A response the wizard page's own script may read (its origin is a file's).
LocalWebServer::Response Report() {
    LocalWebServer::Response response = Page("");
    response.headers = "Access-Control-Allow-Origin: *\r\n";
    return response;
}

class PageScripts : public WizardRun {
protected:
    // Starts the program on a page of tests/e2e-wizard/pages whose web pages the server serves;
    // the wizard window once its title begins with the page's title.
    std::string StartOn(const std::string& page, const std::string& title, const LocalWebServer& server) {
        testsupport::MakeDirs(mRun->patchFolder() + "/resources");
        testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                               TestPage(page, {{"@ORIGIN@", server.Origin()}}));
        Start();
        return WaitForWindow("^" + title + ": ");
    }

    // Waits for the window's title, noting every title seen on the way.
    bool WaitForTitle(const std::string& window, const std::string& title) {
        bool came = WaitUntil(
            [&] {
                mTitles.push_back(mDisplay->Title(window));
                return mTitles.back() == title;
            },
            kWindowTimeoutMs);
        EXPECT_TRUE(came) << "the title is \"" << mDisplay->Title(window) << "\", not \"" << title << "\"\n"
                          << Log() << ErrorOutput();
        return came;
    }

    std::vector<std::string> mTitles;
};

}  // namespace

TEST_F(PageScripts, NoPageScriptSeesTheTokenSoNoFrameOfAnotherOriginReachesTheBridgeOrShowsADialog) {
    LocalWebServer server(std::map<std::string, LocalWebServer::Response>{
        {"/token-frame.html", Page(TestPage("token-frame.html"))}, {"/tried", Report()}});
    std::string wizard = StartOn("token.html", "token test", server);
    ASSERT_FALSE(wizard.empty());
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() >= 2; }, kWindowTimeoutMs)) << Log() << ErrorOutput();
    Shot(wizard, "first-round");
    ASSERT_TRUE(WaitForTitle(wizard, "token test: done"));
    Shot(wizard, "after-the-page-came-back");

    // Nothing found either time, so nothing was tried with a token; the foreign frame's dialogs
    // were never shown, though each came right after the page's dialogs that could not be
    // converted (or only once); the page's own alert was shown with the text of its one conversion.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/token-frame.html", "/tried?round=1&found=0&answers=",
                                                           "/tried?round=2&found=0&answers="}));
    EXPECT_EQ(std::count(mTitles.begin(), mTitles.end(), "token test: the foreign frame reached the bridge"), 0);
    mDisplay->Click(wizard, 240, 80);  // end
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Count(result.err, "from the foreign frame"), 0u) << result.err;
    EXPECT_EQ(Count(result.err, "token test: the page's own alert 1"), 1u) << result.err;
    EXPECT_EQ(Count(result.err, "token test: the page's own alert 2"), 1u) << result.err;
    EXPECT_EQ(Count(result.log, "The wizard window did not show the alert of a framed page of another origin"), 2u)
        << result.log;
    EXPECT_EQ(Count(result.log, "Refused to show about:blank in the window"), 1u) << result.log;
    EXPECT_EQ(Count(result.log, "The wizard window goes back to its page"), 1u) << result.log;
}

TEST_F(PageScripts, APageThatChangesItsOwnAddressInPlaceKeepsItsBridgeInTheWizardAndInAnAlert) {
    LocalWebServer server(std::map<std::string, LocalWebServer::Response>{{"/step", Report()}, {"/alert", Report()}});
    std::string wizard = StartOn("address.html", "address test", server);
    ASSERT_FALSE(wizard.empty());
    // Round 4 has ended once the server has its alert's answer; the title it set is the last.
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() >= 4; }, kWindowTimeoutMs)) << Log() << ErrorOutput();
    ASSERT_TRUE(WaitForTitle(wizard, "address test: step 4 at ?step=4"));
    Shot(wizard, "after-the-page-came-back");

    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/step?n=3&bridge=answered", "/alert?said=answered%20at%20%3Fstep%3D3",
                                        "/step?n=4&bridge=answered", "/alert?said=answered%20at%20%3Fstep%3D4"}));
    mDisplay->Click(wizard, 240, 100);  // end
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Count(result.log, "Refused to show about:blank in the window"), 1u) << result.log;
    EXPECT_EQ(Count(result.log, "The wizard window goes back to its page"), 1u) << result.log;
}

}  // namespace e2ewizard
