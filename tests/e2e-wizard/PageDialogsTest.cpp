// Pages that open dialog after dialog. A framed web page of another origin, in the wizard or in an
// alert, never shows one: each is answered at once as dismissed, the first is logged, and the
// window's close request ends the alert or the run as the close button does. A frame of the
// wizard page's own origin still shows its dialogs as real ones; while one is up, the wizard's
// close request ends it and then the run, with the close button's status.
#include "CloseRequest.h"
#include "LocalWebServer.h"
#include "TestSupport.h"
#include "WizardRun.h"

namespace e2ewizard {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct DialogCase {
    const char* where;   // "web", "alert", "own", "alertpage" or "word" (dialogs.html)
    const char* kind;    // "alert", "confirm" or "prompt"
    const char* answer;  // what a refused dialog answers the framed web page
};

void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.where << " " << c.kind; }

class PageDialogs : public WizardRun, public ::testing::WithParamInterface<DialogCase> {
protected:
    void SetUp() override {
        WizardRun::SetUp();
        mServer.reset(new LocalWebServer({{"/dialog-loop.html", TestPage("dialog-loop.html")}, {"/answered", ""}}));
        const DialogCase& c = GetParam();
        testsupport::MakeDirs(mRun->patchFolder() + "/resources");
        testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html",
                               TestPage("dialogs.html",
                                        {{"@ORIGIN@", mServer->Origin()}, {"@CASE@", c.where}, {"@KIND@", c.kind}}));
        // Dialogs as a person sees them: an answers setting that names a folder counts as unset.
        mEnv["QUARNIX_ALERT_ANSWERS"] = mRun->root() + "/tmp";
    }

    std::unique_ptr<LocalWebServer> mServer;
};

}  // namespace

TEST_P(PageDialogs, TheCloseRequestEndsTheRunWithTheCloseButtonsStatus) {
    const DialogCase& c = GetParam();
    const std::string where = c.where;
    const bool inAlert = where == "alert" || where == "alertpage";
    const bool own = where == "own" || where == "alertpage" || where == "word";
    const std::string refused = std::string("did not show the ") + c.kind + " of a framed page of another origin";
    // A dialog shown as a real one: the page's own alert or confirm panel, or WebKit's prompt.
    const std::string shownDialog =
        Exactly(std::string(c.kind) == "alert" ? "JavaScript Alert" : BundleString("ConfirmationTitle"));
    Start();
    std::string wizard = WaitForWindow("^dialogs test: ready$");
    ASSERT_FALSE(wizard.empty());
    // The window the dialogs come over, and what the close button ends there.
    std::string looping = wizard;
    if (inAlert) {
        looping = WaitForWindow("^dialogs test: the alert$");
        ASSERT_FALSE(looping.empty());
    }

    // The loop has begun: its dialogs are shown (the page's own), or refused (a web page's).
    ASSERT_TRUE(WaitUntil([&] { return mDisplay->HasWindow(shownDialog) || Contains(Log(), refused); },
                          kWindowTimeoutMs))
        << Log() << ErrorOutput();
    if (own) {
        std::string dialog = WaitForWindow(shownDialog);
        ASSERT_FALSE(dialog.empty());
        Shot(dialog, "dialog-up");
        EXPECT_TRUE(Contains(ErrorOutput(), "page itself")) << ErrorOutput();
    } else {
        Shot(looping, "looping");
    }

    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), looping));
    if (inAlert) {
        ASSERT_TRUE(WaitForLog("The alert ends with no exit text: it was closed"));
        ASSERT_FALSE(WaitForWindow("^dialogs test: the alert said \\[\\]$").empty());
        ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));
    }
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "The wizard was closed")) << result.log;

    if (!own) {
        // Never shown; answered as dismissed; one log line however many dialogs came.
        EXPECT_FALSE(Contains(result.err, "from the framed web page")) << result.err;
        ASSERT_FALSE(mServer->Requests().empty());
        EXPECT_EQ(mServer->Requests().back(), std::string("/answered?") + c.kind + "=" + c.answer);
        ASSERT_TRUE(Contains(result.log, refused)) << result.log;
        EXPECT_EQ(result.log.find(refused), result.log.rfind(refused)) << result.log;
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, PageDialogs,
                         ::testing::Values(DialogCase{"web", "alert", "undefined"},
                                           DialogCase{"web", "confirm", "false"},
                                           DialogCase{"web", "prompt", "null"},
                                           DialogCase{"alert", "alert", "undefined"},
                                           DialogCase{"alert", "confirm", "false"},
                                           DialogCase{"own", "alert", ""},
                                           DialogCase{"own", "confirm", ""},
                                           DialogCase{"alertpage", "alert", ""},
                                           DialogCase{"word", "alert", ""}),
                         [](const ::testing::TestParamInfo<DialogCase>& info) {
                             return std::string(info.param.where) + "_" + info.param.kind;
                         });

// During an install the close request asks first, also while the page's own dialog is up: the
// dialog ends, the question comes, and a person who quits has the run end once the install is over,
// with its status.
TEST_F(WizardRun, ACloseRequestWhileThePagesDialogIsUpDuringTheInstallAsksFirst) {
    UseSamplePatchFolder();
    InstallBase();
    hostfixture::HoldHost(mRun->root(), kSession);
    testsupport::WriteFile(mRun->patchFolder() + "/resources/main.html", TestPage("install-dialogs.html"));
    mEnv["QUARNIX_ALERT_ANSWERS"] = mRun->root() + "/tmp";  // real dialogs
    Start();

    std::string wizard = WaitForWindow("^install dialogs test: installing$");
    ASSERT_FALSE(wizard.empty());
    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
    ASSERT_FALSE(WaitForWindow("^JavaScript Alert$").empty());
    ASSERT_TRUE(SendCloseRequest(mDisplay->name(), wizard));

    // The question over the wizard; the page's dialog is gone meanwhile.
    std::string question = WaitForWindow(Exactly(BundleString("ConfirmationTitle")));
    ASSERT_FALSE(question.empty());
    EXPECT_FALSE(mDisplay->HasWindow("^JavaScript Alert$"));
    Shot(question, "question");
    EXPECT_TRUE(Contains(ErrorOutput(), BundleString("WaitAndQuitMessage"))) << ErrorOutput();
    mDisplay->Click(question, 60, -20);  // the alternate button, bottom left: quit once the install is over
    ASSERT_TRUE(WaitForLog("The wizard was closed during the install"));
    hostfixture::ReleaseHost(mRun->root(), kSession);

    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.log, "Ending the application with exit code 0")) << result.log;
    EXPECT_EQ(Calls().size(), 1u);
}

}  // namespace e2ewizard
