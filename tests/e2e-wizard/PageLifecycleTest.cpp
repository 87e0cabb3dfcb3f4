// Pages that go away. The wizard page sent elsewhere (an offline web link a person clicks, a page
// of the patch folder that goes back by its own or its framed page's script, a framed web page's
// links to the top frame that nothing loads or that need no loading) stays shown and working, its
// script's state kept, and never gives way to an error or blank page. Each alert left in its own
// way (reloaded, sent to its base, turned into "about:blank" by a framed page, closed while its
// script is stuck) keeps its page or ends with no exit text; its page's address is the patch
// folder's pages, which no server can share. Meanwhile the windows' web processes run confined in
// namespaces of their own.
#include <algorithm>

#include "CloseRequest.h"
#include "LocalWebServer.h"
#include "ProcessTree.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

const char* const kOfflineLink = "http://nonexistent.invalid/offline";  // ".invalid" never resolves

class PageLifecycle : public WizardRun {
protected:
    void SetUp() override {
        WizardRun::SetUp();
        mServer.reset(new LocalWebServer({{"/top-links.html", TestPage("top-links.html")},
                                          {"/goes-back.html", TestPage("goes-back.html")},
                                          {"/blank-link.html", TestPage("blank-link.html")},
                                          {"/many-links.html", TestPage("many-links.html")}}));
        UseOpenerStandIn();
        const std::map<std::string, std::string> origin = {{"@ORIGIN@", mServer->Origin()}};
        testsupport::MakeDirs(mRun->patchFolder() + "/resources");
        for (const char* page : {"lifecycle-back.html", "lifecycle-framed-back.html"})
            testsupport::WriteFile(mRun->patchFolder() + "/resources/" + page, TestPage(page, origin));
    }

    void UsePage(const std::string& name) {
        testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                               TestPage(name, {{"@ORIGIN@", mServer->Origin()}}));
    }

    // The wizard page's title once it is exactly "lifecycle test: <what>".
    bool WaitForTitle(const std::string& window, const std::string& what) {
        const std::string title = "lifecycle test: " + what;
        bool came = WaitUntil([&] { return mDisplay->Title(window) == title; }, kWindowTimeoutMs);
        EXPECT_TRUE(came) << "the title is \"" << mDisplay->Title(window) << "\", not \"" << title << "\"\n" << Log();
        return came;
    }

    std::unique_ptr<LocalWebServer> mServer;
};

// The wizard page's rows (480 pixels wide): three links, the framed page's six links, ping, end.
const int kOfflineRow = 20, kBackRow = 60, kFramedBackRow = 100, kPingRow = 350;
int FramedLinkRow(int index) { return 120 + 16 + 32 * index; }

}  // namespace

TEST_F(PageLifecycle, TheWizardPageStaysAndKeepsItsStateAndBridgeWhereverItIsSent) {
    UsePage("lifecycle.html");
    Start();
    std::string wizard = WaitForWindow("^lifecycle test: ready 0$");
    ASSERT_FALSE(wizard.empty());
    int pings = 0;
    auto ping = [&] {
        mDisplay->Click(wizard, 240, kPingRow);
        return WaitForTitle(wizard, "ping " + std::to_string(++pings));
    };

    // A person's click on a web link that cannot load here: no error page, and the link goes to
    // the desktop's opener.
    mDisplay->Click(wizard, 240, kOfflineRow);
    ASSERT_TRUE(WaitForLog(std::string("Refused to show ") + kOfflineLink));
    Shot(wizard, "offline-link");
    ASSERT_TRUE(ping());
    ASSERT_TRUE(WaitUntil([&] { return !Opened().empty(); }, kWindowTimeoutMs));
    EXPECT_EQ(Opened(), std::string("65534 ") + kOfflineLink + "\n");

    // Pages of the patch folder that go back: the page returns from the page cache as it was.
    for (int row : {kBackRow, kFramedBackRow}) {
        SCOPED_TRACE(row);
        mDisplay->Click(wizard, 240, row);
        ASSERT_TRUE(WaitForTitle(wizard, "shown again " + std::to_string(pings)));
        ASSERT_TRUE(ping());
    }

    // The framed web page's links to the top frame; a document that needs no loading replaces the
    // page for a moment, and the page comes back from the page cache.
    struct Case {
        const char* url;
        bool replacesThePage;
    };
    const Case cases[] = {
        {"about:blank", true},
        {"about:srcdoc", true},
        {"ftp://127.0.0.1/file", false},
        {"resource:///org/quarnix/none", false},
        {"quarnix-unknown:anything", false},
        {"http://nonexistent.invalid/framed", false},
    };
    for (int i = 0; i < 6; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.url);
        mDisplay->Click(wizard, 240, FramedLinkRow(i));
        ASSERT_TRUE(WaitForLog(std::string("Refused to show ") + c.url + " in the window"));
        if (c.replacesThePage) {
            ASSERT_TRUE(WaitForTitle(wizard, "shown again " + std::to_string(pings)));
        }
        ASSERT_TRUE(ping());
    }
    Shot(wizard, "after-the-framed-links");
    // A person clicked the framed web link too.
    ASSERT_TRUE(WaitUntil([&] { return Count(Opened(), "\n") == 2; }, kWindowTimeoutMs)) << Opened();
    EXPECT_EQ(Opened(), std::string("65534 ") + kOfflineLink + "\n65534 http://nonexistent.invalid/framed\n");

    mDisplay->Click(wizard, 240, 400);  // end
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Only the two documents that need no loading replaced the page; no error page ever did.
    EXPECT_EQ(Count(result.log, "The wizard window goes back to its page"), 2u) << result.log;
    EXPECT_EQ(Count(result.log, "shows its page anew"), 0u) << result.log;
}

TEST_F(PageLifecycle, EachWayOfLeavingAnAlertKeepsItsPageOrEndsItAndBothWindowsRunConfined) {
    UsePage("alert-lifecycle.html");
    Start();
    const std::string base = "file://" + mRun->patchFolder() + "/resources/";

    // The alert's page is at the patch folder's pages, an address no server shares.
    std::string alert = WaitForWindow("^alert lifecycle: alert 1 at ");
    ASSERT_FALSE(alert.empty());
    EXPECT_EQ(mDisplay->Title(alert), "alert lifecycle: alert 1 at " + base);

    // Both windows' web processes run in pid and mount namespaces of their own.
    std::vector<pid_t> pages = WebProcesses(mProgram);
    EXPECT_GE(pages.size(), 2u);
    for (pid_t page : pages) {
        for (const char* kind : {"pid", "mnt"}) {
            EXPECT_NE(NamespaceOf(page, kind), "") << page << " " << kind;
            EXPECT_NE(NamespaceOf(page, kind), NamespaceOf(mProgram, kind)) << page << " " << kind;
        }
    }

    // Reloaded, then sent to its base: both refused, the page stays and closes itself.
    mDisplay->Click(alert, 200, 30);  // reload
    ASSERT_TRUE(WaitForLog("Refused to show " + base + " in the window"));
    Shot(alert, "reloaded");
    mDisplay->Click(alert, 200, 260);

    alert = WaitForWindow("^alert lifecycle: alert 2 at ");
    ASSERT_FALSE(alert.empty());
    mDisplay->Click(alert, 200, 90);  // to the base
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Refused to show " + base + " in the window") == 2; },
                          kWindowTimeoutMs))
        << Log();
    mDisplay->Click(alert, 200, 260);

    // Turned into "about:blank" by its framed page: it ends with no exit text.
    alert = WaitForWindow("^alert lifecycle: alert 3 at ");
    ASSERT_FALSE(alert.empty());
    mDisplay->Click(alert, 200, 170);
    ASSERT_TRUE(WaitForLog("The alert ends with no exit text: its page was replaced"));

    // Closed by the window manager's close request, its script stuck in an endless loop: likewise.
    alert = WaitForWindow("^alert lifecycle: alert 4 at ");
    ASSERT_FALSE(alert.empty());
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), alert));
    ASSERT_TRUE(WaitForLog("The alert ends with no exit text: it was closed"));

    std::string wizard = WaitForWindow("^alert lifecycle test: \\[kept\\] \\[kept\\] \\[\\] \\[\\]$");
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "after-the-alerts");
    ClickMiddle(wizard);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
}

// One click, one link outside: a person's click in a framed web page that clicks two hundred
// links outside (for new windows and for the top frame) opens the first of them only, before and
// after the wizard page went away and came back from the page cache; the others are refused.
TEST_F(PageLifecycle, APersonsClickOpensOneLinkOutsideHoweverManyLinksAFramedPageClicks) {
    UsePage("one-click.html");
    Start();
    std::string wizard = WaitForWindow("^lifecycle test: ready$");
    ASSERT_FALSE(wizard.empty());
    // The framed page has clicked its links, and the program has dealt with the last of each kind.
    auto clicked = [&](std::size_t times) {
        const std::string origin = mServer->Origin();
        return WaitUntil(
                   [&] {
                       const std::vector<std::string> requests = mServer->Requests();
                       return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), "/clicked")) ==
                              times;
                   },
                   kWindowTimeoutMs) &&
               WaitUntil(
                   [&] {
                       const std::string log = Log();
                       return Count(log, "Refused to open the link " + origin + "/blank-99:") == times &&
                              Count(log, "Refused to show " + origin + "/top-99 in the window") == times;
                   },
                   kWindowTimeoutMs);
    };

    mDisplay->Click(wizard, 240, 100);  // the framed page
    ASSERT_TRUE(clicked(1)) << Log();
    mDisplay->Click(wizard, 240, 20);  // a page that goes back
    ASSERT_TRUE(WaitForTitle(wizard, "shown again"));
    mDisplay->Click(wizard, 240, 100);
    ASSERT_TRUE(clicked(2)) << Log();
    Shot(wizard, "after-two-clicks");

    mDisplay->Click(wizard, 240, 190);  // end
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string first = mServer->Origin() + "/blank-0";
    EXPECT_EQ(Count(result.log, "Opened the link "), 2u) << result.log;
    EXPECT_EQ(Count(result.log, "Opened the link " + first + " as nobody"), 2u) << result.log;
    const std::string second = mServer->Origin() + "/blank-1";
    EXPECT_EQ(Count(result.log, "Refused to open the link " + second + ": only a person's click"), 2u) << result.log;
    ASSERT_TRUE(WaitUntil([&] { return Count(Opened(), "\n") == 2; }, kWindowTimeoutMs)) << Opened();
    EXPECT_EQ(Opened(), "65534 " + first + "\n65534 " + first + "\n");
}

// A frame of the wizard page's own origin sends the top frame to a document that needs no
// loading: while the page loads, again once it came back, and a third time; either with no page
// left to go back to (the page is shown anew) or once the page has loaded (it comes back from the
// page cache). Or it rewrites the top document in place (document.open), which gives it the
// frame's address with no load at all. Each is refused, the page comes back each time with its
// bridge answering it, and the page never starts in the document that replaced it. Each round
// starts only once the server has the report of the one before.
struct TopAwayCase {
    const char* target;
    const char* how;  // "replace", "assign" or "open" (top-away.html)
};

void PrintTo(const TopAwayCase& c, std::ostream* out) { *out << c.target << " by " << c.how; }

class TopSentAway : public WizardRun, public ::testing::WithParamInterface<TopAwayCase> {};

TEST_P(TopSentAway, ThePageComesBackEachTimeWithItsBridgeAndNeverStartsThere) {
    const std::string target = GetParam().target;
    // Rewritten in place, the page has no document of its own left in its history either.
    const bool anew = std::string(GetParam().how) != "assign";
    LocalWebServer server({{"/rounds.html", TestPage("rounds.html")}, {"/ready", ""}, {"/back", ""}});
    testsupport::MakeDirs(mRun->patchFolder() + "/resources");
    testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                           TestPage("top-away.html", {{"@ORIGIN@", server.Origin()},
                                                      {"@TARGET@", target},
                                                      {"@HOW@", GetParam().how}}));
    Start();

    const std::string refused = "Refused to show " + target + " in the window";
    const std::string back = anew ? "The wizard window shows its page anew" : "The wizard window goes back to its page";
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), refused) == 3 && Count(Log(), back) == 3; }, kWindowTimeoutMs))
        << Log() << ErrorOutput();
    const std::string page = "file://" + mRun->patchFolder() + "/resources/main.html";
    std::string wizard = WaitForWindow("^top away test: (ready at|back)");
    ASSERT_FALSE(wizard.empty());
    const std::string title = anew ? "top away test: ready at " + page : "top away test: back";
    EXPECT_TRUE(WaitUntil([&] { return mDisplay->Title(wizard) == title; }, kWindowTimeoutMs))
        << mDisplay->Title(wizard);
    Shot(wizard, "after-three-rounds");

    // The page came back after each round, and its own call of the bridge was answered each time:
    // shown anew (the framed page loads again) or from the page cache.
    std::vector<std::string> expected = {"/rounds.html?bridge=answered"};
    expected.insert(expected.end(), 3, anew ? "/rounds.html?bridge=answered" : "/back?bridge=answered");
    std::vector<std::string> seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            seen.clear();
            for (const std::string& request : server.Requests())
                if (request.compare(0, 7, "/ready?") != 0) seen.push_back(request);
            return seen.size() >= expected.size();
        },
        kWindowTimeoutMs));
    EXPECT_EQ(seen, expected);
    // The page started only as itself, never in the document that replaced it.
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() > expected.size(); }, kWindowTimeoutMs));
    for (const std::string& request : server.Requests()) {
        if (request.compare(0, 7, "/ready?") == 0) {
            EXPECT_EQ(request.find("about"), std::string::npos) << request;
        }
    }

    mDisplay->Click(wizard, 240, 100);  // end
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Count(result.log, refused), 3u) << result.log;
    EXPECT_EQ(Count(result.log, back), 3u) << result.log;
}

INSTANTIATE_TEST_SUITE_P(Documents, TopSentAway,
                         ::testing::Values(TopAwayCase{"about:blank", "replace"},
                                           TopAwayCase{"about:srcdoc", "replace"},
                                           TopAwayCase{"about:blank", "assign"},
                                           TopAwayCase{"about:srcdoc", "assign"},
                                           TopAwayCase{"about:srcdoc", "open"}),
                         [](const ::testing::TestParamInfo<TopAwayCase>& info) {
                             return std::string(info.param.target).substr(6) + "_" + info.param.how;
                         });

}  // namespace e2ewizard
