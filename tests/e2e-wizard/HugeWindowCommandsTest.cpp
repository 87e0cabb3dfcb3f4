// Window commands of sizes no window system takes, from a page: a 16 MiB title is cut to the
// title a window shows, a window asked 100000 pixels square or "-1" by "-1" fills the screen, and
// a plain alert of 16 MiB shows at once with its text cut. The program never ends on any of them.
#include "Platform/WindowSystem.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

// A 16 MiB text crosses the bridge and the window system several times over; on a machine whose
// cores are all busy, under the sanitizers, that alone can take most of a minute, so these waits
// are longer than the other window tests'. The test's own time limit still bounds a run that hangs.
constexpr int kHugeCommandTimeoutMs = 3 * kWindowTimeoutMs;

class HugeWindowCommands : public WizardRun {
protected:
    // A window whose title matches, waited for without WizardRun's report of the program's
    // output, which holds the alert's 16 MiB.
    std::string WaitQuietlyForWindow(const std::string& pattern) {
        std::string window = mDisplay->WaitForWindow(pattern, kHugeCommandTimeoutMs);
        EXPECT_FALSE(window.empty()) << "no window titled /" << pattern << "/; the log:\n" << Log();
        return window;
    }

    // The window fills the screen (no window manager: the work area is the whole screen).
    bool FillsTheScreen(const std::string& window) {
        return WaitUntil(
            [&] {
                VirtualDisplay::Geometry g = mDisplay->WindowGeometry(window);
                return g.x == 0 && g.y == 0 && g.width == VirtualDisplay::kScreenWidth &&
                       g.height == VirtualDisplay::kScreenHeight;
            },
            kHugeCommandTimeoutMs / 4);
    }
};

}  // namespace

TEST_F(HugeWindowCommands, AreCutToWhatTheWindowSystemAndAPersonTakeAndTheRunGoesOn) {
    UseTestPage("huge.html");
    // Alerts as real dialogs: an answers setting that names a folder counts as unset.
    mEnv["QUARNIX_ALERT_ANSWERS"] = mRun->root() + "/tmp";
    Start();

    std::string wizard = WaitQuietlyForWindow("^TTTT");
    ASSERT_FALSE(wizard.empty());
    EXPECT_EQ(mDisplay->Title(wizard), std::string(Platform::kMaxWindowTitleBytes, 'T'));
    EXPECT_TRUE(FillsTheScreen(wizard));
    Shot(wizard, "huge-title-and-size");

    ClickMiddle(wizard);
    ASSERT_FALSE(WaitQuietlyForWindow("^huge commands test: -1 by -1$").empty());
    EXPECT_TRUE(FillsTheScreen(wizard));

    ClickMiddle(wizard);
    std::string alert = WaitQuietlyForWindow("^JavaScript Alert$");
    ASSERT_FALSE(alert.empty());
    VirtualDisplay::Geometry dialog = mDisplay->WindowGeometry(alert);
    EXPECT_LE(dialog.width, VirtualDisplay::kScreenWidth);
    EXPECT_LE(dialog.height, VirtualDisplay::kScreenHeight);
    Shot(alert, "huge-alert");
    mDisplay->Key(alert, "Return");
    ASSERT_FALSE(WaitQuietlyForWindow("^huge commands test: the alert returned$").empty());

    ClickMiddle(wizard);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.log;
}

}  // namespace e2ewizard
