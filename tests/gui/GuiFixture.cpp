/*
 * Stands up the run the controller tests share: base product first, then the patch, then the
 * engine on the patch folder and the driver on that engine; takedown goes the other way round.
 */
#include "GuiFixture.h"

#include <cstdlib>

#include "TestSupport.h"

namespace guitest {

const char* const kPatch = "{A1000000-0000-4000-8000-0000000000A1}";

void GuiFixture::SetUpWithAnswers(const std::string& answers) {
    SilentRun::SetUp();
    // A skipped base set-up leaves mEngine null.
    if (IsSkipped()) return;
    const std::string answersFile = mRun->root() + "/tmp/alert-answers";
    testsupport::WriteFile(answersFile, answers);
    setenv("QUARNIX_ALERT_ANSWERS", answersFile.c_str(), 1);
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    mEngine.reset(new InstallerEngine(mRun->patchFolder()));
    mDriver.reset(new UIDriverFullGUI(*mEngine));
}

void GuiFixture::TearDown() {
    mDriver.reset();
    mEngine.reset();
    SilentRun::TearDown();
}

PayloadsManager* GuiFixture::Payloads() const { return mEngine ? mEngine->mPayloadsManager : nullptr; }

}  // namespace guitest
