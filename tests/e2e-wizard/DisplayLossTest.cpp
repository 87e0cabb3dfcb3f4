// The X display lost before the wizard's window shows: while the toolkit opens it and while the
// window is made, which end as a wizard closed before its install (0, with the log line), and
// while the "Startup error" alert of a run whose payload engine cannot be created is up, which
// ends the run as the alert's answer does: with the alert's code, the closing line and the report
// to the update manager.
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "HeldDisplay.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

const char* const kLostLine = "The wizard lost its display; the application ends once the task at work is over";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += text + " ";
    return joined;
}

class DisplayLoss : public WizardRun {};

class DisplayLossAtARoundTrip : public DisplayLoss, public ::testing::WithParamInterface<int> {};

// The program's conversation with the display stops at its Nth round trip (the first ones open
// the display, the later ones make the window), and then the X server ends. (Nothing else is asked
// of the server meanwhile: the program may hold it grabbed.)
TEST_P(DisplayLossAtARoundTrip, EndsAsAWizardClosedBeforeItsInstall) {
    UseSamplePatchFolder();
    InstallBase();
    HeldDisplay held(mDisplay->name(), GetParam());
    mEnv["DISPLAY"] = held.name();
    Start();
    ASSERT_TRUE(WaitUntil([&] { return held.Held() || !StillRunning(); }, kWindowTimeoutMs)) << ErrorOutput();
    ASSERT_TRUE(held.Held()) << "the program ended after " << held.Replies() << " replies:\n" << ErrorOutput();
    mDisplay->Kill();
    ExpectTheEndWithNothingLaunched(kLostLine);
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, DisplayLossAtARoundTrip,
                         ::testing::Values(0, 1, 3, 16, 52, 77, 100, 105, 110, 113, 160));

// The toolkit left to itself asks the display about its GL as it opens it, and a display lost in
// the middle of that ends the program inside the GL library (a crash, whatever the handlers).
TEST_F(DisplayLoss, TheWizardNeverAsksTheDisplayForItsGL) {
    UseSamplePatchFolder();
    InstallBase();
    HeldDisplay relay(mDisplay->name(), INT_MAX);
    mEnv["DISPLAY"] = relay.name();
    Start();
    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    Shot(wizard, "welcome");
    const std::vector<std::string> asked = relay.AskedExtensions();
    EXPECT_FALSE(asked.empty()) << "nothing seen of the program's requests";
    for (const std::string& extension : asked) EXPECT_NE(extension, "GLX") << Joined(asked);
    mDisplay->Kill();
    ExpectTheEndWithNothingLaunched(kLostLine);
}

struct AlertEnd {
    const char* name;
    bool displayLost;  // else the alert is answered (Quit)
};

void PrintTo(const AlertEnd& c, std::ostream* out) { *out << c.name; }

class DisplayLossAtTheStartupAlert : public DisplayLoss, public ::testing::WithParamInterface<AlertEnd> {};

// A root without "Library/Application Support": Mirl cannot be opened (12), the payload engine
// cannot be created, and the "Startup error" alert says so before the run ends.
TEST_P(DisplayLossAtTheStartupAlert, EndsTheRunWithTheAlertsCodeAndReport) {
    const AlertEnd& c = GetParam();
    UseSamplePatchFolder();
    std::filesystem::remove_all(mRun->root() + "/Library/Application Support");
    mUnsetEnv.push_back("QUARNIX_ALERT_ANSWERS");  // a dialog on the display, not an answer from a file
    mEnv["VANTREL_CLIENT_APP_PATH"] = "/Applications/Orvex Updater.app";
    Start();
    std::string alert = WaitForWindow("^Startup error$");
    ASSERT_FALSE(alert.empty());
    Shot(alert, "alert");
    if (c.displayLost)
        mDisplay->Kill();
    else
        mDisplay->Key(alert, "Return");  // Quit

    testsupport::RunResult result = WaitForEnd();
    const int code = ErrorCodes::kNoInstallerSession;
    EXPECT_EQ(result.exitStatus, code) << result.err;
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI",
                                                           "End Orvex Update.  Exit code: " + std::to_string(code)}));
    EXPECT_EQ(result.ReportLines(), std::vector<std::string>{"{\"result\":2,\"message\":\"\"}"}) << result.report;
    EXPECT_TRUE(Contains(result.log, "Patcher returned exitCode Incomplete/TryAgain")) << result.log;
    EXPECT_TRUE(Contains(result.log, "Ending the Patch Session")) << result.log;
    EXPECT_EQ(Contains(result.log, kLostLine), c.displayLost) << result.log;
    EXPECT_TRUE(Calls().empty());
}

const AlertEnd kAlertEnds[] = {{"Answered", false}, {"DisplayLost", true}};

INSTANTIATE_TEST_SUITE_P(Ends, DisplayLossAtTheStartupAlert, ::testing::ValuesIn(kAlertEnds),
                         [](const ::testing::TestParamInfo<AlertEnd>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2ewizard
