// The HTML alert window's controller without a display: the blank page first, the alert page
// only once that is in, the page's calls answered by the window's own publisher during the modal
// run, the exit text returned, and the blank page back at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DHTMLAlertController.h"
#include "GuiFixture.h"
#include "QVRDHTMLAlertController.h"

namespace guitest {
namespace {

const char* const kBlankPage = "html:<HTML><HEAD><TITLE>Alert</TITLE></HEAD><BODY></BODY></HTML>";

class AlertController : public GuiFixture {
protected:
    FakeWindow& Window() { return *mWindows.windows.at(0); }

    // Plays the alert page as the loop turns: every load finishes on the next pass; once the
    // alert page is in, it makes the calls of pageCalls, one a pass, and their replies are kept.
    void PlayPage(QVRDHTMLAlertController& alert, std::vector<std::string> pageCalls) {
        mPageCalls = std::move(pageCalls);
        mLoadsSeen = 0;
        mWindows.onRunLoopOnce = [this, &alert](bool) {
            FakeWindow& window = Window();
            if (window.loaded.size() > mLoadsSeen) {
                mLoadsSeen = window.loaded.size();
                alert.OnFrameLoaded();
                return;
            }
            if (window.loaded.back() != kBlankPage && !mPageCalls.empty()) {
                std::string reply;
                alert.OnBridgeCall(mPageCalls.front(), &reply);
                mReplies.push_back(reply);
                mPageCalls.erase(mPageCalls.begin());
            }
        };
    }

    std::vector<std::string> mPageCalls;
    std::vector<std::string> mReplies;
    std::size_t mLoadsSeen = 0;
};

TEST_F(AlertController, InitLoadsTheBlankPageBasedInThePatchFoldersPages) {
    QVRDHTMLAlertController alert(mWindows);
    ASSERT_EQ(mWindows.windows.size(), 1u);
    EXPECT_FALSE(Window().options.scrolling);
    EXPECT_TRUE(Window().options.tabsToLinks);
    EXPECT_FALSE(Window().visible);
    EXPECT_EQ(Window().loaded, std::vector<std::string>{kBlankPage});
    // A "file:" base no server can share: the patch folder's pages.
    const std::string base = "file://" + mRun->patchFolder() + "/resources/";
    EXPECT_EQ(Window().baseURLs, std::vector<std::string>{base});
    // Only the page text it is given: a page's navigation never shows, not even to its base.
    for (const std::string& url : {base, base + "main.html", std::string("http://localhost/"),
                                   std::string("about:blank"), std::string("file:///tmp/a.html")})
        EXPECT_FALSE(alert.MayShowInMainFrame(url)) << url;
}

TEST_F(AlertController, AReplacedPageOrACloseRequestEndsTheAlertWithNoExitText) {
    QVRDHTMLAlertController alert(mWindows);
    const std::string bye = "from the last alert";
    alert.exitDialog(&bye);
    const std::string page = "<p>Accept?</p>";
    for (const char* how : {"replaced", "closed"}) {
        SCOPED_TRACE(how);
        // The blank page loads; once the alert page is in, it is replaced or the window closed.
        std::size_t loadsSeen = 0;
        mWindows.onRunLoopOnce = [&](bool) {
            FakeWindow& window = Window();
            if (window.loaded.size() > loadsSeen) {
                loadsSeen = window.loaded.size();
                alert.OnFrameLoaded();
                return;
            }
            if (window.loaded.back() == kBlankPage) return;
            if (std::string(how) == "replaced")
                alert.OnPageReplaced();
            else
                window.closeHandler();
        };
        std::string result = "stale";
        EXPECT_TRUE(alert.showDHTMLAlert(&page, &result));
        EXPECT_EQ(result, "");
        EXPECT_EQ(Window().loaded.back(), kBlankPage);
        EXPECT_FALSE(Window().visible);
        // A closed page's process ends: its script may be stuck, and the blank page never load.
        EXPECT_EQ(Window().webProcessEnds, std::string(how) == "closed" ? 1 : 0);
    }
    // Once the alert is over, neither ends anything: the last exit text stands.
    const std::string later = "a later exit text";
    alert.exitDialog(&later);
    alert.OnPageReplaced();
    Window().closeHandler();
    std::string text;
    EXPECT_TRUE(alert._getExitString(&text));
    EXPECT_EQ(text, later);
    EXPECT_EQ(Window().webProcessEnds, 1);
}

TEST_F(AlertController, ModalRunReturnsTheExitTextAndEndsOnTheBlankPage) {
    QVRDHTMLAlertController alert(mWindows);
    PlayPage(alert, {"WISP<===>UISetWindowTitle<===>Licence", "WISP<===>UIExitDialog<===>accepted"});
    const std::string page = "<p>Accept?</p>";
    std::string result = "stale";
    EXPECT_TRUE(alert.showDHTMLAlert(&page, &result));
    EXPECT_EQ(result, "accepted");
    EXPECT_EQ(mReplies, (std::vector<std::string>{"WISP.result = '';", "WISP.result = '';"}));
    EXPECT_EQ(Window().title, "Licence");
    // Blank page, then the alert page once the blank one was in, then blank again.
    EXPECT_EQ(Window().loaded, (std::vector<std::string>{kBlankPage, "html:" + page, kBlankPage}));
    EXPECT_FALSE(Window().visible);
    EXPECT_FALSE(Window().modal);
    EXPECT_GE(Window().shows, 1);

    // A second alert, exiting with an empty text: an empty result, the window hidden again.
    PlayPage(alert, {"WISP<===>UIExitDialog<===>"});
    EXPECT_TRUE(alert.showDHTMLAlert(&page, &result));
    EXPECT_EQ(result, "");
    EXPECT_EQ(Window().loaded.back(), kBlankPage);
    EXPECT_EQ(Window().loaded.size(), 5u);
    EXPECT_FALSE(Window().visible);
}

TEST_F(AlertController, AlertPageCannotOpenAnotherAlertNorUseTheWizardsMessages) {
    static QVRDHTMLAlertController* sAlert = nullptr;
    SetDHTMLAlertControllerFactory([]() -> DHTMLAlertController* { return sAlert; });
    QVRDHTMLAlertController alert(mWindows);
    sAlert = &alert;
    ASSERT_EQ(&SharedDHTMLAlertController(), &alert);

    PlayPage(alert, {"WISP<===>UIShowModalAlert<===><p>again</p>", "WISP<===>UICancelUpdate<===>1",
                     "WISP<===>UIStartInstall<===>1", "WISP<===>UISetCloseBoxEnabled<===>0", "WISP<===>UIExitDialog<===>x"});
    const std::string page = "<p>first</p>";
    std::string result;
    EXPECT_TRUE(alert.showDHTMLAlert(&page, &result));
    ASSERT_EQ(mReplies.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mReplies[i], "WISP.result = '{\"_error\":\"9999\"}';") << i;
    EXPECT_EQ(result, "x");
}

TEST_F(AlertController, AnAlertPageWhoseWebProcessEndsEndsTheAlertWithNoExitText) {
    QVRDHTMLAlertController alert(mWindows);
    const std::string page = "<p>Accept?</p>";
    // The blank pages load; the alert page's process ends before its page is in.
    std::size_t loadsSeen = 0;
    mWindows.onRunLoopOnce = [&](bool) {
        FakeWindow& window = Window();
        if (window.loaded.size() == loadsSeen) return;
        loadsSeen = window.loaded.size();
        if (window.loaded.back() == kBlankPage)
            alert.OnFrameLoaded();
        else
            alert.OnWebProcessEnded("crashed");
    };
    std::string result = "stale";
    EXPECT_TRUE(alert.showDHTMLAlert(&page, &result));
    EXPECT_EQ(result, "");
    EXPECT_EQ(Window().loaded, (std::vector<std::string>{kBlankPage, "html:" + page, kBlankPage}));
    EXPECT_FALSE(Window().visible);
}

TEST_F(AlertController, ExitTextAndVisibility) {
    QVRDHTMLAlertController alert(mWindows);
    std::string text;
    EXPECT_FALSE(alert._getExitString(&text));
    const std::string bye = "bye";
    EXPECT_TRUE(alert.exitDialog(&bye));
    EXPECT_TRUE(alert._getExitString(&text));
    EXPECT_EQ(text, "bye");

    EXPECT_TRUE(alert.setVisibility(true));
    EXPECT_TRUE(Window().visible);
    EXPECT_TRUE(alert.setVisibility(true));  // already visible: nothing more
    EXPECT_EQ(Window().shows, 1);
    EXPECT_EQ(Window().redraws, 0);
    EXPECT_TRUE(alert.setVisibility(false));
    EXPECT_FALSE(Window().visible);
    EXPECT_FALSE(alert.RespondsTo(QVRTessalUIDelegateProtocol::Message::kOnCancel));
}

}  // namespace
}  // namespace guitest
