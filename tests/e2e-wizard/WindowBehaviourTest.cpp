// How the windows behave as a person sees them: the size a page asks for, shrinking and growing
// alike, centred on the screen and so the alert over the wizard.
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

bool Centred(const VirtualDisplay::Geometry& g) {
    return g.x == (VirtualDisplay::kScreenWidth - g.width) / 2 && g.y == (VirtualDisplay::kScreenHeight - g.height) / 2;
}

std::string Describe(const VirtualDisplay::Geometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " at " + std::to_string(g.x) + "," +
           std::to_string(g.y);
}

class WindowBehaviour : public WizardRun {
protected:
    // The window's geometry once it is width by height and centred (the change reaches the
    // display after the page's call); the last geometry seen when it does not come.
    VirtualDisplay::Geometry SettledGeometry(const std::string& window, int width, int height) {
        VirtualDisplay::Geometry seen;
        WaitUntil(
            [&] {
                seen = mDisplay->WindowGeometry(window);
                return seen.width == width && seen.height == height && Centred(seen);
            },
            kWindowTimeoutMs / 4);
        return seen;
    }
};

}  // namespace

TEST_F(WindowBehaviour, ResizeGivesTheExactSizeCentredWhenShrinkingAndGrowingBothWindows) {
    UseTestPage("resize.html");
    Start();

    // The wizard starts at 800x600 and the alert at 480x320: each first asks for less, then more.
    struct Step {
        const char* state;
        int width;
        int height;
    };
    const Step steps[] = {
        {"wizard small", 600, 400},
        {"wizard large", 1000, 700},
        {"alert small", 300, 150},
        {"alert large", 700, 500},
    };
    std::string wizard;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        std::string window = WaitForWindow(std::string("^resize test: ") + step.state + "$");
        ASSERT_FALSE(window.empty());
        if (wizard.empty()) wizard = window;
        VirtualDisplay::Geometry geometry = SettledGeometry(window, step.width, step.height);
        EXPECT_EQ(geometry.width, step.width) << Describe(geometry);
        EXPECT_EQ(geometry.height, step.height) << Describe(geometry);
        EXPECT_TRUE(Centred(geometry)) << Describe(geometry);
        if (window != wizard) {
            // The alert sits over the middle of the wizard, which stays as it was.
            VirtualDisplay::Geometry under = mDisplay->WindowGeometry(wizard);
            EXPECT_EQ(under.width, 1000);
            EXPECT_EQ(geometry.x + geometry.width / 2, under.x + under.width / 2) << Describe(under);
            EXPECT_EQ(geometry.y + geometry.height / 2, under.y + under.height / 2) << Describe(under);
        }
        Shot(window, std::string(step.state).replace(std::string(step.state).find(' '), 1, "-"));
        ClickMiddle(window);
    }
    ASSERT_FALSE(WaitForWindow("^resize test: alert closed$").empty());
    ClickMiddle(wizard);
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
}

TEST_F(WindowBehaviour, SampleQuitQuestionIsTheSizeItAsksForOverTheWizard) {
    UseSamplePatchFolder();
    InstallBase();
    Start();

    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    ASSERT_FALSE(wizard.empty());
    VirtualDisplay::Geometry page = SettledGeometry(wizard, 760, 520);
    EXPECT_EQ(Describe(page), "760x520 at 260,140");
    PressKey(wizard, "Escape");  // Cancel
    std::string question = WaitForWindow("Quit the update");
    ASSERT_FALSE(question.empty());
    VirtualDisplay::Geometry alert = SettledGeometry(question, 440, 190);
    EXPECT_EQ(Describe(alert), "440x190 at 420,305");
    Shot(question, "quit-question");
    mDisplay->Click(question, -90, -34);  // Continue Update, bottom right: the wizard stays
    ASSERT_TRUE(WaitUntil([&] { return !mDisplay->HasWindow("Quit the update"); }, kWindowTimeoutMs));
    EXPECT_EQ(Describe(mDisplay->WindowGeometry(wizard)), "760x520 at 260,140");
    Shot(wizard, "after-question");
}

}  // namespace e2ewizard
