// InstallerEngine::Main with a driver of the test's own: the credentials check, the exit code
// of a failed run, the retry alert of the update manager's silent caller, exceptions.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "InstallerEngine.h"
#include "TestSupport.h"
#include "UIDriver.h"

namespace {

// Runs InstallerEngine::Main against a driver that follows a script, and checks the exit code, the
// printed lines and the number of passes. A test fills gScript, RunMain builds an engine, and the
// engine obtains its driver through the factory installed in SetUp. Each Run takes the next exit
// code from the script, and the counters in the same global tell the test what happened. The
// script must be filled before RunMain and is reset by SetUp, not between two RunMain calls of one
// test.
struct Script {
    bool credentials = true;
    std::deque<int> exitCodes;  // one per Run; 0 is a successful run
    bool throwOnRun = false;
    int runs = 0;
    int drivers = 0;
};
// Global because the factory is a plain function pointer and can carry no state of its own.
Script gScript;

class ScriptedDriver : public UIDriver {
public:
    explicit ScriptedDriver(InstallerEngine& engine) : UIDriver(engine) { ++gScript.drivers; }
    bool HasSufficientCredentials() override { return gScript.credentials; }
    bool Run() override {
        ++gScript.runs;
        if (gScript.throwOnRun) throw std::runtime_error("driver failed");
        // An exhausted list means success, so a test that sets no codes gets a successful run.
        int code = gScript.exitCodes.empty() ? 0 : gScript.exitCodes.front();
        if (!gScript.exitCodes.empty()) gScript.exitCodes.pop_front();
        if (code == 0) return true;
        // Main takes the exit code of a failed run from this member; the return value only tells
        // that the run failed.
        mExitCode = code;
        return false;
    }
};

std::unique_ptr<UIDriver> MakeScriptedDriver(InstallerEngine& engine, int uiMode) {
    // No driver exists for the terminal mode; Main answers the null pointer with exit code 5.
    if (uiMode == InstallerEngine::kUIModeTerminal) return nullptr;
    return std::unique_ptr<UIDriver>(new ScriptedDriver(engine));
}

class RunLoop : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(mRoot.path());
        gScript = Script();
        InstallerEngine::SetDriverFactoryForTesting(&MakeScriptedDriver);
    }
    // Takes the factory out again so that it does not stay installed after the test.
    void TearDown() override { InstallerEngine::SetDriverFactoryForTesting(nullptr); }

    // Holds one answer per line, used up one per alert. The fixture does not clear the variable
    // afterwards, so a test that wants no prepared answers has to unset it itself.
    void Answer(const std::string& answers) {
        testsupport::WriteFile(mRoot / "answers", answers);
        setenv("QUARNIX_ALERT_ANSWERS", (mRoot / "answers").c_str(), 1);
    }

    int RunMain(const std::vector<std::string>& arguments) {
        // A new engine for each call lets one test run Main twice without carrying over the
        // engine's state.
        InstallerEngine engine(mRoot.path());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int code = engine.Main(arguments);
        mOut = ::testing::internal::GetCapturedStdout();
        mErr = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(engine.mExitCode, code);
        return code;
    }

    testsupport::TempDir mRoot;
    std::string mOut;
    std::string mErr;
};

const std::vector<std::string> kSilentCaller = {"/p/Quarnix", "--mode=silent", "--callerID=ZUV6"};

}  // namespace

TEST_F(RunLoop, SuccessfulRun) {
    EXPECT_EQ(RunMain({"/p/Quarnix", "--mode=silent"}), 0);
    EXPECT_EQ(mOut, "Begin Orvex Update\nUI mode: Silent\nEnd Orvex Update.  Exit code: 0\n");
    EXPECT_EQ(gScript.runs, 1);
}

TEST_F(RunLoop, FailedRunTakesTheDriversCode) {
    gScript.exitCodes = {28};
    EXPECT_EQ(RunMain({"/p/Quarnix"}), 28);
    EXPECT_EQ(mOut, "Begin Orvex Update\nUI mode: Full GUI\nEnd Orvex Update.  Exit code: 28\n");
}

TEST_F(RunLoop, MissingCredentialsEndWith14BeforeAnyRun) {
    gScript.credentials = false;
    EXPECT_EQ(RunMain({"/p/Quarnix", "--mode=silent"}), 14);
    EXPECT_EQ(gScript.runs, 0);
}

TEST_F(RunLoop, SilentCallerRetriesWhileTheAlertSaysRetry) {
    Answer("default\ndefault\nalternate\n");
    // 25 and 30 are each answered with "default", which retries; 34 meets "alternate", which
    // quits. The final 0 is never reached, so the result is 34.
    gScript.exitCodes = {25, 30, 34, 0};
    EXPECT_EQ(RunMain(kSilentCaller), 34);
    EXPECT_EQ(gScript.runs, 3);      // quit after the third failure
    EXPECT_EQ(gScript.drivers, 1);   // the same driver serves every pass
    EXPECT_EQ(mOut, "Begin Orvex Update\nUI mode: Silent\nEnd Orvex Update.  Exit code: 34\n");
    EXPECT_EQ(testsupport::SplitLines(mErr).size(), 3u);  // one line per alert
}

TEST_F(RunLoop, RetryThatSucceedsEndsWithZero) {
    Answer("default\n");
    gScript.exitCodes = {30, 0};
    EXPECT_EQ(RunMain(kSilentCaller), 0);
    EXPECT_EQ(gScript.runs, 2);
}

TEST_F(RunLoop, UnattendedAlertQuits) {
    unsetenv("QUARNIX_ALERT_ANSWERS");  // standard input is no terminal here
    // The second run would succeed, so ending with 25 after one run shows that the alert did not
    // retry.
    gScript.exitCodes = {25, 0};
    EXPECT_EQ(RunMain(kSilentCaller), 25);
    EXPECT_EQ(gScript.runs, 1);
    EXPECT_NE(mErr.find("answer: alternate"), std::string::npos);
}

TEST_F(RunLoop, NoAlertForOtherCodesOrCallers) {
    // The answers would all retry, so a single run and an empty standard error prove that no alert
    // came up.
    Answer("default\ndefault\ndefault\n");
    gScript.exitCodes = {28, 0};
    EXPECT_EQ(RunMain(kSilentCaller), 28);
    EXPECT_EQ(gScript.runs, 1);
    EXPECT_EQ(mErr, "");

    // Clears the run counter and the code left over from the first half; the answers file still
    // says retry.
    gScript = Script();
    gScript.exitCodes = {25, 0};
    EXPECT_EQ(RunMain({"/p/Quarnix", "--mode=silent", "--callerID=other"}), 25);
    EXPECT_EQ(gScript.runs, 1);
    EXPECT_EQ(mErr, "");
}

TEST_F(RunLoop, ExceptionEndsWith9999AndTheClosingLine) {
    // The exception must not leave Main: it becomes 9999, and the closing line is still printed.
    gScript.throwOnRun = true;
    EXPECT_EQ(RunMain({"/p/Quarnix", "--mode=silent"}), 9999);
    EXPECT_EQ(mOut, "Begin Orvex Update\nUI mode: Silent\nEnd Orvex Update.  Exit code: 9999\n");
}

TEST_F(RunLoop, TerminalAndRejectedModesRunNoDriver) {
    EXPECT_EQ(RunMain({"/p/Quarnix", "--mode=terminal"}), 5);
    EXPECT_EQ(mOut, "Begin Orvex Update\nUI mode: Terminal\nEnd Orvex Update.  Exit code: 5\n");
    // Mode names are case-sensitive. A rejected one ends with 1 before the UI mode line is
    // printed.
    EXPECT_EQ(RunMain({"/p/Quarnix", "--mode=SILENT"}), 1);
    EXPECT_EQ(mOut, "Begin Orvex Update\nEnd Orvex Update.  Exit code: 1\n");
    // The script is not reset between the two calls, so this covers both of them.
    EXPECT_EQ(gScript.drivers, 0);
}
