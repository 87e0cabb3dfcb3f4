// The default (graphical) mode of the built bundle, run as root: without a display it says so
// and ends with its own exit status; on a display it opens the wizard window on the patch
// folder's page, answers the page's bridge calls, and ends when the page asks it to.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "BundleRun.h"
#include "SilentRunFixture.h"
#include "TestSupport.h"
#include "VirtualDisplay.h"

namespace {

using e2esilent::EndLine;
using e2esilent::kBaseCode;

const char* const kPatch = "{A1000000-0000-4000-8000-0000000000A1}";
const int kNoDisplayExitStatus = 3;

// The least a support script must do: the bridge object, one page method per published name,
// and the call of the page's start-up code.
const char* const kSupportScript =
    "var WISP = { result: null };\n"
    "function WISPCreateContainerMethod(name) {\n"
    "  window[name] = function () {\n"
    "    var parts = ['WISP', name];\n"
    "    for (var i = 0; i < arguments.length; i++) parts.push(String(arguments[i]));\n"
    "    alert(parts.join('<===>'));\n"
    "    return WISP.result;\n"
    "  };\n"
    "}\n"
    "function WISPCallOnLoadHandler() { if (typeof onWizardLoad === 'function') onWizardLoad(); }\n";

// A page that makes its calls (one of them opens an HTML alert that closes itself), shows what it
// got in a plain alert and ends the application.
std::string SmokePage(const std::string& existingFile) {
    return "<html><head><title>Smoke</title><script>\n"
           "var done = false;\n"
           "function onWizardLoad() {\n"
           "  if (done) return; done = true;\n"
           "  var title = UISetWindowTitle('Smoke test');\n"
           "  alert('WISP'); var nothing = WISP.result;\n"
           "  var exists = FileExists('" + existingFile + "');\n"
           "  var answer = UIShowModalAlert('<html><head><script>function onWizardLoad() '\n"
           "      + '{ UIExitDialog(\"from the alert\"); }</scr' + 'ipt></head><body>Alert</body></html>');\n"
           "  alert('bridge: title=[' + title + '] null=' + (nothing === null) + ' exists=' + exists\n"
           "        + ' alert=' + answer);\n"
           "  UIExitDialog('done');\n"
           "}\n"
           "</script></head><body><h1>Smoke</h1></body></html>\n";
}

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
        // What the toolkit and WebKit's sandbox keep in a home stays in the run's root.
        options.env["HOME"] = mRun->root() + "/home";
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

TEST_F(GuiRun, OpensTheWizardOnThePatchFoldersPageAndAnswersItsCallsThroughTheBridge) {
    e2ewizard::VirtualDisplay display;  // this process's DISPLAY, passed on to the program
    testsupport::MakeDirs(mRun->bundle() + "/Contents/SharedSupport");
    testsupport::WriteFile(mRun->bundle() + "/Contents/SharedSupport/onFrameLoad.js", kSupportScript);
    testsupport::MakeDirs(mRun->patchFolder() + "/resources");
    const std::string page = mRun->patchFolder() + "/resources/main.html";
    testsupport::WriteFile(page, SmokePage(page));

    testsupport::RunResult result = mRun->Run(Options(display.name()));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("Quarnix panel: JavaScript Alert: bridge: title=[] null=true "
                              "exists={\"banner\":\"1\"} alert={\"returnValue\":\"from the alert\"} [OK]"),
              std::string::npos)
        << result.err;
    // The application ended the process: no closing line.
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI"}));
    EXPECT_NE(result.log.find("Called TessalUserInterfaceJSPublisher::UIExitDialog"), std::string::npos);
}

// A proxy file that cannot be read makes the payload engine's creation fail: the run ends before
// its window, and says so in one alert.
class GuiRunWithoutEngine : public GuiRun {
protected:
    void SetUp() override {
        GuiRun::SetUp();
        if (IsSkipped()) return;
        testsupport::WriteFile(AddPatch("{A2000000-0000-4000-8000-0000000000A2}"), "<PayloadInfo><damaged");
    }
    static constexpr int kStatus = 9999 % 256;
    const std::string kAlertLine = "Quarnix critical panel: Startup error: The update could not start (error 9999). "
                                   "The log ";
};

TEST_F(GuiRunWithoutEngine, WithoutADisplayTheAlertIsOneLineAndTheRunEndsWithItsCode) {
    testsupport::RunResult result = mRun->Run(Options(""));
    EXPECT_EQ(result.exitStatus, kStatus) << result.err;
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI", EndLine(9999)}));
    std::string::size_type at = result.err.find(kAlertLine);
    ASSERT_NE(at, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(kAlertLine, at + 1), std::string::npos) << "one alert only:\n" << result.err;
    EXPECT_NE(result.err.find("/tmp/qlm.log says why. [Quit]"), std::string::npos) << result.err;
    EXPECT_NE(result.log.find("The payload engine could not be created; the graphical run ends with 9999"),
              std::string::npos);
}

TEST_F(GuiRunWithoutEngine, OnADisplayTheAlertIsADialogThatEndsTheRunWhenAnswered) {
    e2ewizard::VirtualDisplay display;
    testsupport::RunOptions options = Options(display.name());
    options.env.erase("QUARNIX_ALERT_ANSWERS");
    options.unsetEnv.push_back("QUARNIX_ALERT_ANSWERS");
    pid_t program = mRun->Start(options);

    std::string dialog = display.WaitForWindow("^Startup error$", e2ewizard::kWindowTimeoutMs);
    EXPECT_FALSE(dialog.empty());
    if (!dialog.empty()) {
        std::string folder = std::string(QUARNIX_BUILD_DIR) + "/gui-run-screenshots";
        testsupport::MakeDirs(folder);
        EXPECT_TRUE(display.Screenshot(dialog, folder + "/engine-failure-alert.png"));
        display.Key(dialog, "Return");  // Quit
    }
    testsupport::RunResult result = mRun->Wait(program, e2ewizard::kWindowTimeoutMs / 1000);
    EXPECT_EQ(result.exitStatus, kStatus) << result.err;
    EXPECT_NE(result.err.find(kAlertLine), std::string::npos) << result.err;
}

// The shared libraries a binary of the bundle names as needed.
std::vector<std::string> NeededLibraries(const std::string& binary) {
    std::vector<std::string> needed;
    FILE* pipe = popen(("readelf -d '" + binary + "'").c_str(), "r");
    if (pipe == nullptr) return needed;
    std::string output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    EXPECT_EQ(0, pclose(pipe)) << binary;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string::size_type open = line.find("Shared library: [");
        if (open != std::string::npos) needed.push_back(line.substr(open + 17, line.find(']', open) - open - 17));
    }
    return needed;
}

bool NamesToolkit(const std::vector<std::string>& libraries) {
    for (const std::string& name : libraries)
        if (name.rfind("libgtk", 0) == 0 || name.rfind("libwebkit", 0) == 0 || name.rfind("libgdk", 0) == 0 ||
            name.rfind("libjavascriptcore", 0) == 0)
            return true;
    return false;
}

// A run without windows never loads the toolkit: the program leaves it to the window module of
// its bundle, which it loads only to open a window (the runs above show that it does).
TEST(GuiModule, OnlyTheWindowModuleOfTheBundleNeedsTheToolkit) {
    const std::string bundle = QUARNIX_BUNDLE_DIR;
    std::vector<std::string> program = NeededLibraries(bundle + "/Contents/MacOS/Quarnix");
    ASSERT_FALSE(program.empty());
    EXPECT_FALSE(NamesToolkit(program));
    EXPECT_TRUE(NamesToolkit(NeededLibraries(bundle + "/Contents/PlugIns/libQuarnixWindows.so")));
}

}  // namespace
