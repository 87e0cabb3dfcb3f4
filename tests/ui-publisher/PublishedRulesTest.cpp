// Every published method's rule for an exception in its work and for a run without an engine,
// as one table: a window and an alert window that throw at every message, and no engine. What
// the page reads, and which of the entry, exit and caught-exception lines are logged.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DHTMLAlertController.h"
#include "PublisherCalls.h"
#include "QLMLogger.h"
#include "RecordingUIController.h"
#include "TessalUserInterfaceJSPublisher.h"
#include "TestSupport.h"

namespace {

// Drives the user-interface publisher into failure in each row of one table and checks the answer
// together with the log. The publisher gets a null engine, a delegate window whose overridden
// messages throw and an alert factory whose product throws, so a row shows either the method's own
// catch, the dispatch's catch or the refusal without an engine. The log directory must be chosen
// before the logger starts, and the delegate set before the first call. Log lines gather under one
// root for the whole run, so a method has just one row: a second could be satisfied by the first
// one's lines.
typedef std::vector<std::string> Args;

struct ThrowingWindow : testsupport::RecordingUIController {
    bool exitDialog(const std::string*) override { throw std::runtime_error("exit"); }
    bool setTitle(const std::string*) override { throw std::runtime_error("title"); }
    bool setVisibility(bool) override { throw std::runtime_error("visibility"); }
    bool setViewWidthHeight(unsigned long, unsigned long) override { throw std::runtime_error("size"); }
    void setCloseBoxEnabled(bool) override { throw std::runtime_error("close box"); }
    void onCancel() override { throw std::runtime_error("cancel"); }
    void onUpdate() override { throw std::runtime_error("update"); }
    void onInitializePM() override { throw std::runtime_error("prepare"); }
};

struct ThrowingAlert : DHTMLAlertController {
    bool showDHTMLAlert(const std::string*, std::string*) override { throw std::runtime_error("alert"); }
};

// An exception that leaves a method reaches the page as this text and not as an error object,
// which is how a row tells an uncaught exception from a caught one.
const char* const kNull = "null";
const char* const kE1 = "{\"_error\":\"1\"}";
const char* const kE9999 = "{\"_error\":\"9999\"}";

TEST(PublishedRules, ExceptionsAndAMissingEngineFollowEachMethodsRule) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    QLM_Logger_Start(true);
    const std::string file = root / "tmp/note.txt";
    // The file exists and has content, so the LoadFile row's 9999 comes from the missing engine
    // and not from a missing file.
    testsupport::WriteFile(file, "text");
    SetDHTMLAlertControllerFactory([]() -> DHTMLAlertController* { return new ThrowingAlert; });
    // Declared before the publisher, so it is destroyed after it and the delegate pointer stays
    // valid for the publisher's whole life.
    ThrowingWindow window;
    TessalUserInterfaceJSPublisher publisher(nullptr);
    publisher.mPlatformData->mUIDelegate = &window;

    // kEntryOnly is the mark of an exception that left the method before its exit line; kQuiet
    // expects neither line, whatever the outcome.
    enum Lines { kQuiet, kEntryOnly, kEntryAndExit };
    struct Case {
        std::string method;
        Args args;
        std::string answer;
        Lines lines;
        bool caughtLogged;
    };
    const std::vector<Case> cases = {
        // An exception from the window: caught and logged, or left to the dispatch (null).
        {"UIResizeWindow", {"1", "2"}, kNull, kEntryOnly, false},
        {"UIShowWindow", {"1"}, kNull, kQuiet, false},
        {"UISetWindowTitle", {"t"}, kE9999, kEntryAndExit, true},
        {"UISetCloseBoxEnabled", {"1"}, kE9999, kEntryAndExit, true},
        {"UIExitDialog", {"x"}, kNull, kEntryOnly, false},
        {"UICancelUpdate", {"x"}, kE9999, kEntryAndExit, true},
        {"UIStartInstall", {"x"}, kE9999, kEntryAndExit, true},
        {"UIStartPayloadInitialize", {}, kE9999, kEntryAndExit, true},
        // An exception from the alert window: caught without a word.
        {"UIShowModalAlert", {"<p>alert</p>"}, kE9999, kEntryAndExit, false},
        // No engine: a failure answer, nothing read or started.
        {"LoadFile", {file}, kE9999, kEntryAndExit, false},
        {"GetStringsForLanguage", {"en_US"}, kE9999, kEntryAndExit, false},
        {"GetDefaultProperties", {}, kE9999, kEntryAndExit, false},
        {"UIGetProgress", {}, kE9999, kQuiet, false},
        {"UIGetPayloadProgress", {}, kE9999, kQuiet, false},
        {"CheckForDiskSpace", {}, kE9999, kEntryAndExit, false},
        {"GetConflictingProcessList", {}, kE9999, kEntryAndExit, false},
        {"UIGetUpdatesStatusMap", {}, kE9999, kEntryAndExit, false},
        {"UIGetAlreadyUpdatedStatusMap", {}, kE9999, kEntryAndExit, false},
        {"UIGetParentNotInstalledUpdatesStatusMap", {}, kE9999, kEntryAndExit, false},
        {"UIGetHigherUpdateDetectedStatusMap", {}, kE9999, kEntryAndExit, false},
        {"UIGetSuccessPayloadsMap", {}, kE9999, kEntryAndExit, false},
        {"UIGetFailedPayloadsMap", {}, kE9999, kEntryAndExit, false},
        {"UIGetInitialErrors", {}, kE1, kEntryAndExit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The call has to come before the three log checks, which look for the lines it has just
        // written.
        EXPECT_EQ(testsupport::CallPublisher(publisher, c.method, c.args), c.answer);
        const std::string name = "TessalUserInterfaceJSPublisher::" + c.method;
        // Only kQuiet denies the entry line, so UIResizeWindow with kEntryOnly must show "Called"
        // here and no "Returning from" below.
        EXPECT_EQ(testsupport::WasLogged(root.path(), "Called " + name), c.lines != kQuiet);
        EXPECT_EQ(testsupport::WasLogged(root.path(), "Returning from " + name), c.lines == kEntryAndExit);
        EXPECT_EQ(testsupport::WasLogged(root.path(), "Caught an exception in " + name), c.caughtLogged);
    }
    // The checks above are EXPECTs, so a failing row still gets here, and the logger ends while
    // the temporary directory exists.
    QLM_Logger_End();
}

}  // namespace
