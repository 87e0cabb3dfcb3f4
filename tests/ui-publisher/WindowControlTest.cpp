// The window commands and the window-control layer, through a recording window controller: the
// argument checks, what reaches the window, the answers and the log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DHTMLAlertController.h"
#include "PublisherCalls.h"
#include "QLMLogger.h"
#include "RecordingUIController.h"
#include "TessalUserInterfaceJSPublisher.h"
#include "TestSupport.h"

namespace {

// Sends page commands through the publisher by name and watches what comes out at the window, in
// the answer and in the log. The fixture joins a publisher without an engine to a recording window
// and a log directory of its own; single tests swap the delegate for a refusing, throwing,
// non-wizard or null one. The modal alert takes another path: it goes to a controller obtained
// from an installed factory and not to the delegate. GoogleTest builds a new fixture for each
// test, so recorded messages and log lines do not carry over between tests.
typedef std::vector<std::string> Args;

class WindowControlTest : public ::testing::Test {
protected:
    // The root is chosen before the logger starts, so that the lines land in this test's
    // directory, where Logged looks for them.
    void SetUp() override {
        testsupport::UseRoot(mRoot.path());
        QLM_Logger_Start(true);
        mPublisher.mPlatformData->mUIDelegate = &mWindow;
    }

    std::string Call(const std::string& name, const Args& args) {
        return testsupport::CallPublisher(mPublisher, name, args);
    }
    bool Logged(const std::string& message) const { return testsupport::WasLogged(mRoot.path(), message); }

    // Members are destroyed in reverse order: the publisher goes first, while the window it points
    // to and the directory still exist.
    testsupport::TempDir mRoot;
    testsupport::RecordingUIController mWindow;
    TessalUserInterfaceJSPublisher mPublisher{nullptr};
};

const char* const kOK = "";
// Answer for a wrong number of arguments; the next one is for a right number with an unacceptable
// value, and 9999 for a command that was accepted but could not be carried out.
const char* const kE1 = "{\"_error\":\"1\"}";
const char* const kE2 = "{\"_error\":\"2\"}";
const char* const kE9999 = "{\"_error\":\"9999\"}";

TEST_F(WindowControlTest, CommandsCheckTheirArgumentsBeforeReachingTheWindow) {
    struct Case {
        std::string method;
        Args args;
        std::string answer;
        std::string sent;  // "" when nothing reaches the window
    };
    // Numbers are read leniently: "yes" counts as 0 and "  12" as non-zero with its leading blanks
    // skipped. A resize refuses 0, so "wide" fails just as "0" does, while "-5" wraps to a huge
    // unsigned long, is not 0 and goes through. Show accepts an empty text as 0, but the close box
    // refuses it. UIExitDialog needs at least one argument and ignores the rest, and
    // UIStartPayloadInitialize does not look at its arguments.
    const std::vector<Case> cases = {
        {"UIResizeWindow", {"800", "600"}, kOK, "setViewWidthHeight 800 600"},
        {"UIResizeWindow", {"800", "0"}, kE2, ""},
        {"UIResizeWindow", {"wide", "600"}, kE2, ""},
        {"UIResizeWindow", {"800"}, kE1, ""},
        {"UIResizeWindow", {"800", "600", "1"}, kE1, ""},
        {"UIResizeWindow", {"-5", "10"}, kOK, "setViewWidthHeight " + std::to_string(static_cast<unsigned long>(-5)) + " 10"},
        {"UIShowWindow", {"1"}, kOK, "setVisibility 1"},
        {"UIShowWindow", {""}, kOK, "setVisibility 0"},
        {"UIShowWindow", {"yes"}, kOK, "setVisibility 0"},
        {"UIShowWindow", {"  12"}, kOK, "setVisibility 1"},
        {"UIShowWindow", {}, kE1, ""},
        {"UISetWindowTitle", {"Orvex Update"}, kOK, "setTitle Orvex Update"},
        {"UISetWindowTitle", {""}, kE2, ""},
        {"UISetWindowTitle", {"a", "b"}, kE1, ""},
        {"UISetCloseBoxEnabled", {"0"}, kOK, "setCloseBoxEnabled 0"},
        {"UISetCloseBoxEnabled", {" 3"}, kOK, "setCloseBoxEnabled 1"},
        {"UISetCloseBoxEnabled", {""}, kE2, ""},
        {"UIExitDialog", {"done", "ignored"}, kOK, "exitDialog done"},
        {"UIExitDialog", {""}, kOK, "exitDialog "},
        {"UIExitDialog", {}, kE1, ""},
        {"UICancelUpdate", {"x"}, kOK, "onCancel"},
        {"UICancelUpdate", {""}, kE2, ""},
        {"UICancelUpdate", {}, kE1, ""},
        {"UIStartInstall", {"x"}, kOK, "onUpdate"},
        {"UIStartInstall", {""}, kE2, ""},
        {"UIStartInstall", {"x", "y"}, kE1, ""},
        {"UIStartPayloadInitialize", {}, kOK, "onInitializePM"},
        {"UIStartPayloadInitialize", {"anything", "at all"}, kOK, "onInitializePM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " with " + std::to_string(c.args.size()) + " arguments");
        // The window keeps recording across calls, so without this each row would also see the
        // messages of the rows before it.
        mWindow.messages.clear();
        EXPECT_EQ(c.answer, Call(c.method, c.args));
        // Comparing whole lists also catches a command that sends its message twice or sends
        // another one besides.
        EXPECT_EQ(c.sent.empty() ? std::vector<std::string>() : std::vector<std::string>{c.sent}, mWindow.messages);
    }
}

TEST_F(WindowControlTest, ARefusingWindowMakesOnlySomeCommandsFail) {
    // The recording window now answers false, which the three commands below turn into 9999.
    mWindow.answer = false;
    EXPECT_EQ(kE9999, Call("UIResizeWindow", {"800", "600"}));
    EXPECT_EQ(kE9999, Call("UIShowWindow", {"1"}));
    EXPECT_EQ(kE9999, Call("UIExitDialog", {"x"}));
    // A title is sent without looking at the answer.
    EXPECT_EQ(kOK, Call("UISetWindowTitle", {"t"}));
}

TEST_F(WindowControlTest, WithoutAWindowOrOutsideTheWizardNothingIsSent) {
    // Built with false, this window is present but is not the wizard's, and the four commands
    // below must refuse it before sending anything.
    testsupport::RecordingUIController alertWindow(false);
    mPublisher.mPlatformData->mUIDelegate = &alertWindow;
    for (const char* method : {"UISetCloseBoxEnabled", "UICancelUpdate", "UIStartInstall", "UIStartPayloadInitialize"})
        EXPECT_EQ(kE9999, Call(method, {"1"})) << method;
    // Checked before the title call, because a title is accepted by this window too and would be
    // recorded.
    EXPECT_TRUE(alertWindow.messages.empty());
    EXPECT_EQ(kOK, Call("UISetWindowTitle", {"alert"}));

    // With no delegate, all eight window commands fail, the title included. It also drops the
    // pointer to the local window before that goes out of scope.
    mPublisher.mPlatformData->mUIDelegate = nullptr;
    const std::vector<std::pair<std::string, Args>> calls = {
        {"UIResizeWindow", {"1", "1"}}, {"UIShowWindow", {"1"}},     {"UISetWindowTitle", {"t"}},
        {"UISetCloseBoxEnabled", {"1"}}, {"UIExitDialog", {"x"}},    {"UICancelUpdate", {"x"}},
        {"UIStartInstall", {"x"}},       {"UIStartPayloadInitialize", {}}};
    for (const auto& call : calls) EXPECT_EQ(kE9999, Call(call.first, call.second)) << call.first;
    int percent = 5;
    std::string text = "kept";
    // Without a window the text is left as the caller set it; with one, the same call overwrites
    // it, as the next test shows.
    EXPECT_FALSE(mPublisher.ImplGetProgress(mPublisher.mPlatformData, percent, text));
    EXPECT_EQ("kept", text);
    // Null platform data is answered with false, too, and is not dereferenced.
    EXPECT_FALSE(mPublisher.ImplResizeWindow(nullptr, 1, 1));
}

TEST_F(WindowControlTest, ProgressOperationAndAdministratorAnswerFixedValues) {
    int percent = 5;
    std::string text;
    // The result is false even with a window, yet both outputs are overwritten: 5 becomes 0 and
    // the empty text becomes "none".
    EXPECT_FALSE(mPublisher.ImplGetProgress(mPublisher.mPlatformData, percent, text));
    EXPECT_EQ(0, percent);
    EXPECT_EQ("none", text);
    EXPECT_EQ(kE1, Call("UIGetInitialErrors", {"ignored"}));
    // The administrator state is added to the entry line itself, so it has to be looked for as
    // part of that message.
    EXPECT_TRUE(Logged("Called TessalUserInterfaceJSPublisher::UIGetInitialErrors IsAdmin=YES"));
}

TEST_F(WindowControlTest, LogLinesFrameEveryWayOutExceptForTheQuietMethods) {
    // One argument is too few, so this takes the early error way out and must still write its exit
    // line.
    Call("UIResizeWindow", {"800"});
    Call("UISetWindowTitle", {"t"});
    Call("UIShowWindow", {"1"});
    std::vector<std::string> expected = {
        "Called TessalUserInterfaceJSPublisher::UIResizeWindow",
        "Returning from TessalUserInterfaceJSPublisher::UIResizeWindow",
        "Called TessalUserInterfaceJSPublisher::UISetWindowTitle",
        "Returning from TessalUserInterfaceJSPublisher::UISetWindowTitle"};
    // The whole log is compared, so a line from UIShowWindow or any additional message would fail
    // the test.
    EXPECT_EQ(expected, testsupport::LoggedMessages(mRoot.path()));
}

TEST_F(WindowControlTest, ExceptionsFromTheWindowFollowEachMethodsCatchRule) {
    struct ThrowingWindow : testsupport::RecordingUIController {
        bool setTitle(const std::string*) override { throw std::runtime_error("title"); }
        bool setViewWidthHeight(unsigned long, unsigned long) override { throw std::runtime_error("size"); }
    } window;
    mPublisher.mPlatformData->mUIDelegate = &window;
    // The method's own catch turns the exception into 9999 and still goes on to the exit line.
    EXPECT_EQ(kE9999, Call("UISetWindowTitle", {"t"}));
    EXPECT_TRUE(Logged("Caught an exception in TessalUserInterfaceJSPublisher::UISetWindowTitle"));
    EXPECT_TRUE(Logged("Returning from TessalUserInterfaceJSPublisher::UISetWindowTitle"));
    // No catch of its own: the page gets null and no exit line is written.
    EXPECT_EQ("null", Call("UIResizeWindow", {"1", "2"}));
    EXPECT_FALSE(Logged("Returning from TessalUserInterfaceJSPublisher::UIResizeWindow"));
}

// The alert: one controller for the process, refusing until the window system installs one.
class StandInAlert : public DHTMLAlertController {
public:
    // Gives the test access to the object the factory made; null means that the factory has not
    // run yet.
    static StandInAlert* sMade;
    // Plays an alert that blocks while its page makes calls. The page is recorded before the busy
    // check, so a refused page appears in the list as well. With nested set, it asks for a second
    // alert from inside the first; that request comes back to this same object, finds mShowing
    // true and gets false.
    bool showDHTMLAlert(const std::string* html, std::string* result) override {
        pages.push_back(*html);
        if (mShowing) return false;
        // The alert page's own calls go to a publisher of its own while the alert shows.
        mShowing = true;
        if (nested) {
            std::string inner;
            nested->InvokeMethodByName("UIShowModalAlert", {"<p>inner</p>"}, inner);
            nestedAnswer = inner;
        }
        // Cleared before returning, so that the next alert, made after this one has closed, is
        // accepted.
        mShowing = false;
        *result = "it's done";
        return true;
    }
    std::vector<std::string> pages;
    // Not owned. Null during the first alert, and set by the test before the second to trigger the
    // inner call.
    TessalUserInterfaceJSPublisher* nested = nullptr;
    std::string nestedAnswer;

private:
    bool mShowing = false;
};
StandInAlert* StandInAlert::sMade = nullptr;

// Relies on no alert factory having been installed earlier in the same process, since the factory
// is set globally and not for one publisher.
TEST_F(WindowControlTest, ModalAlertWithoutAnAlertWindowIsRefused) {
    EXPECT_EQ(kE9999, Call("UIShowModalAlert", {"<p>hi</p>"}));
}

TEST_F(WindowControlTest, ModalAlertAnswersTheExitTextAndRefusesAPageFromItself) {
    // Installing the factory makes nothing by itself; the lambda notes the new object in sMade
    // when the first valid alert asks for one.
    SetDHTMLAlertControllerFactory([]() -> DHTMLAlertController* { return StandInAlert::sMade = new StandInAlert; });
    // Stands for the alert page's own publisher. Its delegate is not set here, and its request
    // still reaches the alert controller.
    TessalUserInterfaceJSPublisher alertPublisher(nullptr);
    EXPECT_EQ(kE1, Call("UIShowModalAlert", {}));
    EXPECT_EQ(kE2, Call("UIShowModalAlert", {""}));
    EXPECT_EQ(nullptr, StandInAlert::sMade);  // the checks come first: nothing was made

    // The exit text "it's done" passes through the JSON escaping, so the page receives a backslash
    // before the apostrophe.
    EXPECT_EQ("{\"returnValue\":\"it\\'s done\"}", Call("UIShowModalAlert", {"<p>one</p>"}));
    StandInAlert* first = StandInAlert::sMade;
    ASSERT_NE(nullptr, first);
    first->nested = &alertPublisher;
    EXPECT_EQ("{\"returnValue\":\"it\\'s done\"}", Call("UIShowModalAlert", {"<p>two</p>"}));
    EXPECT_EQ(first, StandInAlert::sMade);  // the same alert window both times
    // The inner request was refused with 9999, while the outer alert still returned its exit text.
    EXPECT_EQ(kE9999, first->nestedAnswer);
    // "two" comes before "inner" because the outer page is recorded before the nested call is
    // made.
    EXPECT_EQ((std::vector<std::string>{"<p>one</p>", "<p>two</p>", "<p>inner</p>"}), first->pages);
}

}  // namespace
