// The window's bridge and alert window seen from a page, and a patch folder without its page.
#include <filesystem>

#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WizardPage : public WizardRun {};

}  // namespace

TEST_F(WizardPage, AnswersCrossTheBridgeExactlyAndFailedCallsReadNull) {
    UseTestPage("bridge.html");
    // A backslash, an apostrophe, a line feed, a carriage return and the separators U+2028 and
    // U+2029 each can break or change a quoted JavaScript string when left unescaped.
    testsupport::WriteFile(mRun->patchFolder() + "/resources/roundtrip.txt",
                           "back\\slash 'apostrophe' line\nfeed carriage\rreturn separators\xE2\x80\xA8\xE2\x80\xA9 end");
    Start();

    // Waits for the prefix alone, so a failed check shows up in the title comparison below instead
    // of as a timeout.
    std::string page = WaitForWindow("^bridge test: ");
    ASSERT_FALSE(page.empty());
    Shot(page, "bridge");
    EXPECT_EQ(mDisplay->Title(page), "bridge test: raw-ok parsed-ok null-ok bare-ok nul-ok wide-ok");
    ClickMiddle(page);
    EXPECT_EQ(WaitForEnd().exitStatus, 0);
}

TEST_F(WizardPage, AlertPageExitTextReachesTheCallingPageEachTime) {
    UseTestPage("alert.html");
    Start();

    for (const char* round : {"1", "2"}) {
        // The round is part of the title: in round 2 the pattern is "alert 2 open", so a first
        // alert still on screen can't pass for the second.
        std::string alert = WaitForWindow(std::string("^alert test: alert ") + round + " open$");
        ASSERT_FALSE(alert.empty());
        Shot(alert, std::string("alert-") + round);
        ClickMiddle(alert);
    }
    std::string page = WaitForWindow("^alert test: returned ");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(mDisplay->Title(page), "alert test: returned ok then ok");
    // The pattern fits the alert's titles of both rounds but not the page's own "alert test:
    // returned ...".
    EXPECT_FALSE(mDisplay->HasWindow("^alert test: alert"));  // hidden again between alerts
    ClickMiddle(page);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
}

TEST_F(WizardPage, MissingWizardPageGivesTheStartupErrorAndTheEnd) {
    UseSamplePatchFolder();
    std::filesystem::remove(mRun->patchFolder() + "/resources/main.html");
    // Set before the start, since the test clicks nothing in this run.
    AnswerAlerts({"default"});
    Start();

    testsupport::RunResult result = WaitForEnd();
    // The startup error still ends the run with status 0, so the error text has to prove it.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "Startup error")) << result.err;
    EXPECT_TRUE(Contains(result.err, "Required resources are missing.")) << result.err;
    EXPECT_TRUE(Calls().empty());
}

}  // namespace e2ewizard
