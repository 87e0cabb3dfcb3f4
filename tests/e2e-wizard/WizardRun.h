// Fixture of the window tests: the copied bundle in a temporary root (this process's QUARNIX_ROOT
// too), a private X display, the program started in its graphical mode as root and driven
// through its real window, and screenshots of each state kept in the build folder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BundleRun.h"
#include "HostFixture.h"
#include "VirtualDisplay.h"

namespace e2ewizard {

// The sample patch folder's patch, its base product and where the base product is installed.
extern const char* const kBaseCode;
extern const char* const kSuiteFix;
extern const char* const kSession;
extern const char* const kCollection;

class WizardRun : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The whole sample patch folder (patches, suite description, wizard pages).
    void UseSamplePatchFolder();
    // The whole sample patch folder with its base product installed, started: the wizard window
    // once it shows its Introduction (empty, and the test failed, when it does not come).
    std::string StartSample();
    // The sample's Cancel on its welcome page: its "Quit the update?" alert window (empty, and the
    // test failed, when it does not come).
    std::string OpenSampleQuitQuestion(const std::string& wizard);
    // Only the sample's wizard pages; the test adds its own patches.
    void UseSamplePages();
    // A page of tests/e2e-wizard/pages as the patch folder's wizard page.
    void UseTestPage(const std::string& name);
    // A banner of another origin framed at the top left of the patch folder's wizard page: a click
    // on it sends the wizard's top frame to "about:blank" (pages/banner-away.html, which the server
    // at origin serves as /banner-away.html).
    void FrameBannerAway(const std::string& origin);
    // The base product of the sample's patch, installed in kSession with the stand-in host.
    void InstallBase();
    // Answers for the program's native alerts, in order ("default" or "alternate").
    void AnswerAlerts(const std::vector<std::string>& answers);
    // A stand-in for the desktop's opener ($ROOT/usr/bin/xdg-open) that records who it runs as and
    // what it was given, and "nobody" as the console user it runs as.
    void UseOpenerStandIn();
    // What the stand-in recorded, one "<uid> <arguments>" line a start.
    std::string Opened() const;
    // A page of tests/e2e-wizard/pages with "@ORIGIN@" and the other keys replaced.
    static std::string TestPage(const std::string& name, const std::map<std::string, std::string>& values = {});

    // Starts the program with no arguments: the graphical mode, with $ROOT/home as its home; as
    // user 65534 when mAsNobody is set.
    void Start();
    // Clicks Install on the sample's welcome page: the wizard window once the installer host runs
    // and the page shows the installation (empty, and the test failed, when that does not come).
    std::string InstallUntilTheHostRuns();
    // The wizard window once its title matches; fails the test when it does not come.
    std::string WaitForWindow(const std::string& titlePattern);
    // Waits for the program's end.
    testsupport::RunResult WaitForEnd();
    // The program has not ended (a process that ended and waits to be reaped reads as ended).
    bool StillRunning() const;
    // The program's standard error so far, and its log.
    std::string ErrorOutput() const;
    std::string Log() const;
    // Waits for a line of the log holding text; fails the test when none comes.
    bool WaitForLog(const std::string& text);
    // Keeps a PNG of the window as <build>/e2e-wizard-screenshots/<test>-<state>.png.
    void Shot(const std::string& window, const std::string& state);

    std::vector<hostfixture::HostCall> Calls() const { return hostfixture::HostCalls(mRun->root(), kSession); }

    // A silent run of the same patch folder started now (this process's QUARNIX_ROOT is the
    // wizard's root): its exit status, which must say another installer runs. While the installer
    // host works it holds the setup lock, which ends such a run too: the wizard's own patch lock
    // is checked first.
    int SilentRunMeanwhile();
    // Waits for the program's end and expects it to have ended with 0 after logging line, with
    // nothing launched.
    void ExpectTheEndWithNothingLaunched(const std::string& line);

    // The wizard page's buttons: the primary one sits in the bottom-right corner.
    void ClickPrimary(const std::string& window) { mDisplay->Click(window, -70, -32); }
    // A key press in the page, after a click on its blank top edge as a user clicks into a window.
    void PressKey(const std::string& window, const std::string& key);
    void ClickMiddle(const std::string& window);

    std::unique_ptr<testsupport::BundleRun> mRun;
    std::unique_ptr<VirtualDisplay> mDisplay;
    pid_t mProgram = -1;
    std::string mAnswersFile;
    std::string mOpened;
    // Further settings of the program's environment, for Start, and settings it goes without.
    std::map<std::string, std::string> mEnv;
    bool mAsNobody = false;
    std::vector<std::string> mUnsetEnv;
};

// The signals that stop a wizard as a close request does, and their names, for tests that take
// each in turn.
struct StopSignal {
    int number;
    const char* name;
};
extern const StopSignal kStopSignals[3];
void PrintTo(const StopSignal& s, std::ostream* out);
std::string StopSignalCaseName(const ::testing::TestParamInfo<StopSignal>& info);

// A title as an extended regular expression that matches only itself.
std::string Exactly(const std::string& title);

// How many times part occurs in text (a log's lines, say).
std::size_t Count(const std::string& text, const std::string& part);

// The bundle's text for a key, as the program shows it.
std::string BundleString(const std::string& key);

// A host call's arguments with the run's root written as "$ROOT", to compare two runs.
std::vector<std::string> ArgumentsBelowRoot(const hostfixture::HostCall& call, const std::string& root);

}  // namespace e2ewizard
