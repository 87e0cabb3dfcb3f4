// The wizard window's controller without a display: what a page's calls and alerts get, the
// window operations, the start of the page, the worker-thread tasks, cancel and the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DHTMLAlertController.h"
#include "GuiFixture.h"
#include "ErrorCodes.h"
#include "PayloadsManager.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "UPDWizardController.h"

namespace guitest {
namespace {

class WizardController : public GuiFixture {
protected:
    // The first window made on the fake. A test that makes a second controller reaches that one's
    // window through windows.back().
    FakeWindow& Window() { return *mWindows.windows.at(0); }
    // Plays one call from the page. The reply starts empty, so an empty result means the
    // controller wrote no result script, as happens with ordinary alerts.
    std::string Call(UPDWizardController& wizard, const std::string& text) {
        std::string reply;
        wizard.OnBridgeCall(text, &reply);
        return reply;
    }
};

TEST_F(WizardController, InitMakesOneHiddenWindowWithoutScrolling) {
    UPDWizardController wizard(mWindows, mThreads);
    ASSERT_EQ(mWindows.windows.size(), 1u);
    EXPECT_FALSE(Window().visible);
    EXPECT_FALSE(Window().options.scrolling);
    EXPECT_NE(Payloads(), nullptr);
    EXPECT_FALSE(wizard.started());
}

TEST_F(WizardController, BridgeCallsReachThePublisherAndAnswerWithTheResultScript) {
    UPDWizardController wizard(mWindows, mThreads);
    struct Case {
        std::string text;
        std::string reply;
    };
    // Three outcomes are told apart. An empty string is a method that ran with nothing to return,
    // an _error object is a method that ran and failed, and null is a call that reached no method:
    // no name, an unknown name, or text that isn't valid UTF-8.
    const Case cases[] = {
        {"WISP<===>UISetWindowTitle<===>Orvex's \\ update", "WISP.result = '';"},
        {"WISP", "WISP.result = null;"},
        {"WISP<===>NoSuchMethod<===>x", "WISP.result = null;"},
        {"WISP<===>", "WISP.result = null;"},
        // A name without arguments reaches the method with none (it wants one: code 1).
        {"WISP<===>UISetWindowTitle", "WISP.result = '{\"_error\":\"1\"}';"},
        {"WISP<===>UISetWindowTitle<===>bad \xFF text", "WISP.result = null;"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(wizard, c.text), c.reply) << c.text;
    // Still the title from the first case, with its apostrophe and backslash intact: neither the
    // call without arguments nor the one with the bad byte changed it.
    EXPECT_EQ(Window().title, "Orvex's \\ update");
}

TEST_F(WizardController, OrdinaryAlertsAreNativeAlertsAndNeverBridgeCalls) {
    UPDWizardController wizard(mWindows, mThreads);
    // In these tests a native alert is a line on stderr, so the captured text shows which alerts
    // were raised and with which button.
    testing::internal::CaptureStderr();
    // Through the bridge entry: the first part is not exactly the bridge word.
    EXPECT_EQ(Call(wizard, "Hello there"), "");
    EXPECT_EQ(Call(wizard, "WISPER<===>UIExitDialog<===>x"), "");
    // A subframe's alert arrives as an ordinary alert whatever its text.
    wizard.OnAlert("WISP<===>UIExitDialog<===>x");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Quarnix panel: JavaScript Alert: Hello there [OK]"), std::string::npos) << err;
    EXPECT_NE(err.find("Quarnix panel: JavaScript Alert: WISPER<===>UIExitDialog<===>x [OK]"), std::string::npos);
    EXPECT_NE(err.find("Quarnix panel: JavaScript Alert: WISP<===>UIExitDialog<===>x [OK]"), std::string::npos);
    // Two of the texts name UIExitDialog, yet neither ended the application.
    EXPECT_EQ(mWindows.terminations, 0);
}

TEST_F(WizardController, StartShowsTheWindowAndLoadsThePatchFoldersPage) {
    // The page has to exist before the launch, since a missing one is a startup error.
    testsupport::MakeDirs(mRun->patchFolder() + "/resources");
    testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html", "<html></html>");
    UPDWizardController wizard(mWindows, mThreads);
    // The flag is static and outlives a single test, so it is cleared here to make sure the launch
    // below is what sets it.
    UIDriverFullGUI::UIDriverFullGUIData::sGUIInitialized = false;
    wizard.applicationDidFinishLaunching();
    EXPECT_TRUE(UIDriverFullGUI::UIDriverFullGUIData::sGUIInitialized);
    EXPECT_TRUE(Window().visible);
    EXPECT_GE(Window().centers, 1);
    EXPECT_EQ(Window().loaded, std::vector<std::string>{"file:" + mRun->patchFolder() + "/resources/main.html"});
    EXPECT_EQ(mWindows.terminations, 0);
}

TEST_F(WizardController, MissingPageOrSupportScriptIsAStartupErrorThatEndsTheApplication) {
    UPDWizardController wizard(mWindows, mThreads);
    testing::internal::CaptureStderr();
    // No main.html was made in this test, so the launch itself raises the first of the two errors.
    wizard.applicationDidFinishLaunching();
    // The test program's own folder stands for the bundle, and holds no support script.
    wizard.OnFrameLoaded();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Quarnix critical panel: Startup error: Required resources are missing. [Quit]"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Quarnix critical panel: Startup error: Required support files are missing. [Quit]"),
              std::string::npos);
    EXPECT_TRUE(Window().loaded.empty());
    EXPECT_TRUE(Window().scripts.empty());
    // Two terminate requests; the first decided the end.
    EXPECT_EQ(mWindows.terminateRequests, 2);
    // The fake puts each request to the decider, so one status after two requests means the second
    // got no further answer.
    EXPECT_EQ(mWindows.exitStatuses, std::vector<int>{0});
}

TEST_F(WizardController, WindowOperations) {
    UPDWizardController wizard(mWindows, mThreads);
    FakeWindow& window = Window();

    std::string empty;
    EXPECT_FALSE(wizard.setTitle(&empty));
    std::string title = "Orvex Update";
    EXPECT_TRUE(wizard.setTitle(&title));
    EXPECT_EQ(window.title, title);

    // The top-right corner stays; then the window is centered.
    window.rect = Platform::Rect{100, 50, 800, 600};
    // Only the difference is checked, so centering done before this point doesn't matter.
    const int centers = window.centers;
    EXPECT_TRUE(wizard.setViewWidthHeight(500, 400));
    ASSERT_EQ(window.contentRects.size(), 1u);
    // The right edge was at 100 + 800 = 900; at a width of 500 the left edge must move to 900 -
    // 500 = 400. The top stays at 50.
    EXPECT_EQ(window.contentRects[0].x, 400);
    EXPECT_EQ(window.contentRects[0].y, 50);
    EXPECT_EQ(window.contentRects[0].width, 500u);
    EXPECT_EQ(window.contentRects[0].height, 400u);
    EXPECT_EQ(window.centers, centers + 1);

    EXPECT_TRUE(wizard.setVisibility(false));  // hidden stays hidden
    EXPECT_EQ(window.hides, 0);
    EXPECT_TRUE(wizard.setVisibility(true));
    EXPECT_EQ(window.shows, 1);
    EXPECT_TRUE(wizard.setVisibility(true));  // visible: redrawn
    EXPECT_EQ(window.redraws, 1);
    EXPECT_EQ(window.shows, 1);
    EXPECT_TRUE(wizard.setVisibility(false));
    EXPECT_FALSE(window.visible);

    wizard.setCloseBoxEnabled(false);
    EXPECT_FALSE(window.closeBoxEnabled);
    // The alert window's controller answers false to kOnCancel. The wizard must answer true to all
    // four, as it is the one that carries these messages out.
    for (auto message : {QVRTessalUIDelegateProtocol::Message::kSetCloseBoxEnabled,
                         QVRTessalUIDelegateProtocol::Message::kOnCancel, QVRTessalUIDelegateProtocol::Message::kOnUpdate,
                         QVRTessalUIDelegateProtocol::Message::kOnInitializePM})
        EXPECT_TRUE(wizard.RespondsTo(message));
}

TEST_F(WizardController, ThePagesWorkflowCallsStartTheWorkerTasks) {
    UPDWizardController wizard(mWindows, mThreads);
    EXPECT_EQ(Call(wizard, "WISP<===>UIStartPayloadInitialize"), "WISP.result = '';");
    EXPECT_TRUE(wizard.started());
    EXPECT_EQ(Call(wizard, "WISP<===>UIStartInstall<===>1"), "WISP.result = '';");
    // The recording operation only notes its calls and starts no thread, so the list shows exactly
    // what was asked for and in which order.
    EXPECT_EQ(mThreads->calls, (std::vector<std::string>{"InitializePM", "Execute"}));
}

TEST_F(WizardController, CancelBeforeAnyStartEndsTheApplication) {
    UPDWizardController wizard(mWindows, mThreads);
    EXPECT_EQ(Call(wizard, "WISP<===>UICancelUpdate<===>1"), "WISP.result = '';");
    EXPECT_EQ(mWindows.exitStatuses, std::vector<int>{0});
    // Closing the window is the same cancel; the end is decided already.
    UPDWizardController closed(mWindows, mThreads);
    // Window() would still give the first wizard's window, so the second one's is taken from the
    // end of the list.
    ASSERT_TRUE(static_cast<bool>(mWindows.windows.back()->closeHandler));
    mWindows.windows.back()->closeHandler();
    EXPECT_EQ(mWindows.exitStatuses, (std::vector<int>{0, 0}));
}

// The HTML alert window as the wizard sees it: up until a close request closes it.
class ClosableAlert : public DHTMLAlertController {
public:
    // Stands in for the modal run: whileShown plays what happens while the alert is up, and mShown
    // is true for just that time. The result is cleared whatever it held before.
    bool showDHTMLAlert(const std::string*, std::string* result) override {
        mShown = true;
        if (whileShown) whileShown();
        mShown = false;
        result->clear();  // closed: no exit text
        return true;
    }
    // False tells the caller that there was no alert to close; closes counts only requests that
    // found one up.
    bool closeShownAlert() override {
        if (!mShown) return false;
        ++closes;
        return true;
    }
    std::function<void()> whileShown;
    int closes = 0;

private:
    bool mShown = false;
};

// The factory takes no arguments, so the test hands over its alert through this pointer. It must
// be set before the factory is first called.
ClosableAlert* gClosableAlert = nullptr;
DHTMLAlertController* MakeClosableAlert() { return gClosableAlert; }

TEST_F(WizardController, ACloseRequestWhileTheAlertIsUpEndsTheAlertFirstThenClosesAsTheCloseButtonDoes) {
    ClosableAlert alert;
    gClosableAlert = &alert;
    SetDHTMLAlertControllerFactory(&MakeClosableAlert);
    UPDWizardController wizard(mWindows, mThreads);
    // Runs inside the page's UIShowModalAlert call. The close request may only end the alert at
    // this point: ending the application now would leave that call without its answer.
    alert.whileShown = [&] {
        Window().closeHandler();
        // The alert is closed; the wizard waits for the page's call to have its answer.
        EXPECT_EQ(alert.closes, 1);
        EXPECT_EQ(mWindows.terminateRequests, 0);
    };
    // By the time Call returns, the page has its reply, with an empty returnValue for a closed
    // alert, and the postponed close has gone through with status 0.
    EXPECT_EQ(Call(wizard, "WISP<===>UIShowModalAlert<===><p>Quit?</p>"),
              "WISP.result = '{\"returnValue\":\"\"}';");
    EXPECT_EQ(mWindows.exitStatuses, std::vector<int>{0});
    // The alert lives on this test's stack, so a factory that hands it out must not stay set for
    // later tests.
    SetDHTMLAlertControllerFactory(nullptr);
}

TEST_F(WizardController, ConfirmPanelAnswersTheChosenButton) {
    UPDWizardController wizard(mWindows, mThreads);
    // No answers left: the alternate (cancel) button.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(wizard.OnConfirm("Quit the update?"));
    std::string err = testing::internal::GetCapturedStderr();
    // The panel's text names its default button even though the answer was the alternate one.
    EXPECT_NE(err.find("Quit the update? [default: OK]"), std::string::npos) << err;
}

TEST_F(WizardController, IconComesFromThePatchFoldersUpdateApp) {
    UPDWizardController wizard(mWindows, mThreads);
    mWindows.iconLoads = false;  // a missing icon changes nothing
    wizard.awakeFromNib();
    // The fake notes the path before it answers, so the request can be checked even though the
    // load fails.
    EXPECT_EQ(mWindows.iconRequests,
              std::vector<std::string>{mRun->patchFolder() + "/Update.app/Contents/Resources/Update.icns"});
}

TEST_F(WizardController, TheMainFrameMayShowOnlyFilesOfThePatchFoldersResources) {
    UPDWizardController wizard(mWindows, mThreads);
    const std::string pages = "file://" + mRun->patchFolder() + "/resources/";
    EXPECT_TRUE(wizard.MayShowInMainFrame(pages + "main.html"));
    EXPECT_TRUE(wizard.MayShowInMainFrame(pages + "more/page.html#step"));
    // The address begins with the right folder, but ".." leads out of it into extensions, so
    // comparing beginnings is not enough.
    EXPECT_FALSE(wizard.MayShowInMainFrame(pages + "../extensions/x.html"));
    EXPECT_FALSE(wizard.MayShowInMainFrame("file://" + mRun->patchFolder() + "/main.html"));
    EXPECT_FALSE(wizard.MayShowInMainFrame("http://127.0.0.1/main.html"));
    EXPECT_FALSE(wizard.MayShowInMainFrame("about:blank"));
    // Nor the folder itself, the alert window's base.
    EXPECT_FALSE(wizard.MayShowInMainFrame(pages));
}

TEST_F(WizardController, AReplacedPageGoesBackOrElseTheWizardPageLoadsAnew) {
    testsupport::MakeDirs(mRun->patchFolder() + "/resources");
    testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html", "<html></html>");
    UPDWizardController wizard(mWindows, mThreads);
    wizard.applicationDidFinishLaunching();
    // A copy, to show that going back loads nothing: the page comes from the window's history.
    const std::vector<std::string> firstLoad = Window().loaded;
    wizard.OnPageReplaced();
    EXPECT_EQ(Window().goBacks, 1);
    EXPECT_EQ(Window().loaded, firstLoad);
    // With no history to return to, the wizard has to load main.html itself, which makes the
    // second entry in loaded.
    Window().canGoBack = false;
    wizard.OnPageReplaced();
    EXPECT_EQ(Window().loaded.size(), 2u);
    EXPECT_EQ(Window().loaded.back(), "file:" + mRun->patchFolder() + "/resources/main.html");
}

TEST_F(WizardController, ARefusedNavigationIsLoggedAndOnlyAClickedWebAddressOpensOutside) {
    UPDWizardController wizard(mWindows, mThreads);
    // The log is read from its file, so the logger is started before the calls and ended before
    // the reading.
    QLM_Logger_Start(false);
    // Only the clicked web address reaches the opener, which logs what it made of it.
    wizard.OnNavigationRefused("https://example.com/scripted", false);
    wizard.OnNavigationRefused("https://example.com/clicked", true);
    wizard.OnNavigationRefused("file:///etc/shadow", true);
    QLM_Logger_End();
    const std::string log = testsupport::ReadFile(mRun->logPath());
    // All three refusals are logged, whether the link was clicked or not and whatever its scheme.
    for (const char* url : {"https://example.com/scripted", "https://example.com/clicked", "file:///etc/shadow"})
        EXPECT_NE(log.find(std::string("Refused to show ") + url + " in the window"), std::string::npos) << url;
    EXPECT_EQ(log.find("open the link https://example.com/scripted"), std::string::npos) << log;
    // The words sought are part of the opener's own message, "Refused to open the link ADDRESS:
    // REASON", and not of the window's "Refused to show" line.
    EXPECT_NE(log.find("open the link https://example.com/clicked"), std::string::npos) << log;
    // The opener puts a colon and its reason after the address, while the window's line goes on
    // with "in the window", so the colon tells the two apart.
    EXPECT_EQ(log.find("file:///etc/shadow: "), std::string::npos) << log;  // nothing tried to open it
}

TEST_F(WizardController, NewWindowLinksOtherThanWebOrMailAreRefusedAndLogged) {
    UPDWizardController wizard(mWindows, mThreads);
    QLM_Logger_Start(false);
    // Passed as clicked, so the refusal can only be due to the kind of address.
    wizard.OnNewWindow("file:///etc/shadow", true);
    QLM_Logger_End();
    EXPECT_NE(testsupport::ReadFile(mRun->logPath()).find("Refused to open a link that is not a web or mail address: "
                                                          "file:///etc/shadow"),
              std::string::npos);
}

}  // namespace
}  // namespace guitest
