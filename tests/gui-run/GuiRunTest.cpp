// The default (graphical) mode of the built bundle, run as root: without a display it says so
// and ends with its own exit status; on a display it opens the wizard window on the patch
// folder's page, answers the page's bridge calls, and ends when the page asks it to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BundleRun.h"
#include "SilentRunFixture.h"
#include "TestSupport.h"

namespace {

using e2esilent::EndLine;
using e2esilent::kBaseCode;

const char* const kPatch = "{A1000000-0000-4000-8000-0000000000A1}";
const int kNoDisplayExitStatus = 3;

class GuiRun : public e2esilent::SilentRun {
protected:
    void SetUp() override {
        SilentRun::SetUp();
        if (IsSkipped()) return;
        InstallBase("S1", "C1", 1000);
        AddPatch(kPatch);
    }

    testsupport::RunOptions Options(const std::string& display) {
        testsupport::RunOptions options;
        options.env["QUARNIX_ALERT_ANSWERS"] = mRun->root() + "/tmp/no-answers";
        testsupport::WriteFile(options.env["QUARNIX_ALERT_ANSWERS"], "");
        options.unsetEnv = {"WAYLAND_DISPLAY"};
        if (display.empty())
            options.unsetEnv.push_back("DISPLAY");
        else
            options.env["DISPLAY"] = display;
        options.timeoutSeconds = 120;
        return options;
    }
};

TEST_F(GuiRun, WithoutADisplaySaysSoAndEndsWithItsStatus) {
    testsupport::RunResult result = mRun->Run(Options(""));
    EXPECT_EQ(result.exitStatus, kNoDisplayExitStatus) << result.err;
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI",
                                                           EndLine(kNoDisplayExitStatus)}));
    EXPECT_NE(result.err.find("Quarnix: no display is available for the graphical wizard"), std::string::npos)
        << result.err;
    EXPECT_NE(result.log.find("No display is available for the graphical wizard"), std::string::npos);
}

}  // namespace
