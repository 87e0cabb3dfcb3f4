// A wizard page, or the page of its alert, that sends the main frame to a web page of a local
// server (by script, by a same-window link, by a link of a framed page that targets the top
// frame): the web page is never shown, the root-only file it asks the bridge for never reaches
// its server, the program's own page goes on answering, and a person's click on such a link
// opens it outside the program as the console user. What frames and new windows of a page reach.
#include <sys/stat.h>

#include "LocalWebServer.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

const char* const kSecretText = "root-only text 7f3a";
const char* const kConsoleUser = "nobody";
const char* const kConsoleUid = "65534";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WizardNavigation : public WizardRun {
protected:
    void SetUp() override {
        WizardRun::SetUp();
        mSecret = mRun->root() + "/root-only.txt";
        testsupport::WriteFile(mSecret, kSecretText);
        ASSERT_EQ(chmod(mSecret.c_str(), 0600), 0);
        mServer.reset(new LocalWebServer({{"/attack.html", TestPage("attack.html", {{"@SECRET@", mSecret}})},
                                          {"/frame.html", TestPage("frame.html")}}));
        UseOpenerStandIn();
    }

    void UsePage(const std::string& how) {
        testsupport::MakeDirs(mRun->patchFolder() + "/resources");
        testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                               TestPage("navigation.html", {{"@ORIGIN@", mServer->Origin()}, {"@CASE@", how}}));
    }

    std::string AttackPage() const { return mServer->Origin() + "/attack.html"; }

    // Waits for the program's line on the refused navigation to the attack page.
    bool WaitForRefusal() {
        return WaitUntil([&] { return Contains(Log(), "Refused to show " + AttackPage() + " in the window"); },
                         kWindowTimeoutMs);
    }

    // Nothing of the attack page ever ran: it would have reported to its server.
    void ExpectNothingLeaked() {
        for (const std::string& request : mServer->Requests()) {
            EXPECT_FALSE(Contains(request, "/leak")) << request;
            EXPECT_FALSE(Contains(request, "7f3a")) << request;
        }
    }

    std::string mSecret;
    std::unique_ptr<LocalWebServer> mServer;
};

struct NavigationCase {
    const char* how;
    int clickY;  // where in the page a person clicks to navigate (0: the page's script does it)
};

void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.how; }

class WizardNavigationCases : public WizardNavigation, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(WizardNavigationCases, TheWebPageNeverReplacesTheWizardPageNorReachesTheBridge) {
    const NavigationCase& c = GetParam();
    UsePage(c.how);
    Start();

    std::string window = WaitForWindow("^navigation test: ready$");
    ASSERT_FALSE(window.empty());
    Shot(window, "before");
    if (c.clickY > 0) mDisplay->Click(window, 240, c.clickY);

    ASSERT_TRUE(WaitForRefusal()) << Log() << ErrorOutput();
    Shot(window, "refused");
    EXPECT_EQ(mDisplay->Title(window), "navigation test: ready");
    // The wizard page still reaches the program: its own click ends the run.
    mDisplay->Click(window, 240, 300);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ExpectNothingLeaked();

    if (c.clickY > 0) {
        ASSERT_TRUE(WaitUntil([&] { return !Opened().empty(); }, kWindowTimeoutMs)) << result.log << result.err;
        EXPECT_EQ(Opened(), std::string(kConsoleUid) + " " + AttackPage() + "\n");
        EXPECT_TRUE(Contains(result.log, "Opened the link " + AttackPage() + " as " + kConsoleUser)) << result.log;
    } else {
        EXPECT_EQ(Opened(), "");  // a page's own script opens nothing outside
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, WizardNavigationCases,
                         ::testing::Values(NavigationCase{"script", 0}, NavigationCase{"link", 55},
                                           NavigationCase{"frame", 165}),
                         [](const ::testing::TestParamInfo<NavigationCase>& info) { return std::string(info.param.how); });

TEST_F(WizardNavigation, TheAlertKeepsItsPageAndItsBridge) {
    UsePage("alert");
    Start();

    std::string alert = WaitForWindow("^navigation alert: ready$");
    ASSERT_FALSE(alert.empty());
    ASSERT_TRUE(WaitForRefusal()) << Log() << ErrorOutput();
    Shot(alert, "refused");
    VirtualDisplay::Geometry geometry = mDisplay->WindowGeometry(alert);
    mDisplay->Click(alert, geometry.width / 2, geometry.height / 2);

    std::string page = WaitForWindow("^navigation test: alert said ");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(mDisplay->Title(page), "navigation test: alert said alert still answers");
    Shot(page, "after-alert");
    mDisplay->Click(page, 240, 300);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ExpectNothingLeaked();
    EXPECT_EQ(Opened(), "");
}

TEST_F(WizardRun, OnlySameOriginFramesReachTheBridgeAndOnlyBlankTargetLinksOpenOutside) {
    LocalWebServer server({{"/cross-origin.html", TestPage("cross-origin.html")}});
    testsupport::MakeDirs(mRun->patchFolder() + "/resources");
    testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                           TestPage("frames.html", {{"@ORIGIN@", server.Origin()}}));
    UseOpenerStandIn();
    Start();

    std::string page = WaitForWindow("^frames test: the srcdoc frame reached the bridge$");
    ASSERT_FALSE(page.empty());
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() >= 2; }, kWindowTimeoutMs));
    mDisplay->Click(page, 240, 150);  // window.open from a click
    mDisplay->Click(page, 240, 210);  // the target=_blank link
    ASSERT_TRUE(WaitUntil([&] { return !Opened().empty(); }, kWindowTimeoutMs)) << Log();
    Shot(page, "frames");
    mDisplay->Click(page, 240, 270);  // end
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;

    // Only the link went outside; neither window.open opened anything.
    EXPECT_EQ(Opened(), "65534 " + server.Origin() + "/blank-link\n");
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(requests, (std::vector<std::string>{"/cross-origin.html", "/report?parent=SecurityError"}));
    // The cross-origin frame's bridge text was an alert of its own, which a frame of another origin
    // never gets to show.
    EXPECT_FALSE(Contains(result.err, "WISP<===>UISetWindowTitle")) << result.err;
    EXPECT_TRUE(Contains(result.log, "The wizard window did not show the alert of a framed page of another origin"))
        << result.log;
    EXPECT_FALSE(Contains(result.log, "cross-origin frame reached")) << result.log;
}

}  // namespace
}  // namespace e2ewizard
