/*
 * Sets up the root, the installed product and the patches that the published methods are tested
 * on, and passes calls to them. SetUp prepares the environment only; a test then adds its patches,
 * and the first Publisher or Call makes the engine and the publisher over the patch folder. Both
 * are kept until TearDown, so all calls of one test share their state. The patch helpers write
 * through hostfixture, and Call and Logged go through testsupport.
 */
#include "UIEngineFixture.h"

#include <cstdlib>

#include "HostFixture.h"
#include "PayloadsManager.h"
#include "PublisherCalls.h"
#include "QLMLogger.h"

namespace uiengine {

const char* const kBaseCode = "{B0000000-0000-4000-8000-00000000000B}";
const char* const kFixCode = "{A0000000-0000-4000-8000-00000000000A}";
const char* const kHiddenCode = "{A1000000-0000-4000-8000-0000000000A1}";
const char* const kOrphanCode = "{A2000000-0000-4000-8000-0000000000A2}";
const char* const kSupersededCode = "{A3000000-0000-4000-8000-0000000000A3}";
const char* const kSessionID = "S1";

namespace {

// Never installed by this fixture, which is what makes the patch under it an orphan.
const char* const kOtherBaseCode = "{C0000000-0000-4000-8000-00000000000C}";

// Takes the parent as an argument, where the member AddPatch always uses kBaseCode; size and
// blocking processes keep the defaults of hostfixture::Patch.
void AddPatchOf(const std::string& folder, const char* code, const std::string& name, const char* parent) {
    hostfixture::Patch patch;
    patch.code = code;
    patch.name = name;
    patch.parentCode = parent;
    hostfixture::AddPatch(folder, patch);
}

}  // namespace

void UIEngineTest::SetUp() {
    // Settings are read once per process, at the first use: both are set before the log starts.
    testsupport::UseRoot(Root());
    setenv("QUARNIX_CONSOLE_USER", "nobody", 1);
    QLM_Logger_Start(true);
    testsupport::MakeDirs(PatchFolder() + "/extensions");
}

void UIEngineTest::TearDown() {
    // The publisher holds a plain pointer to the engine, so it goes first. The locks are removed
    // while the root still exists: mDir deletes it later, when the fixture is destroyed.
    mPublisher.reset();
    mEngine.reset();
    hostfixture::RemoveLocks(Root());
}

void UIEngineTest::InstallBase() {
    hostfixture::BaseProduct base = hostfixture::SuiteInSession(Root(), kBaseCode, kSessionID, "C1");
    std::string error;
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(hostfixture::InstallBaseProduct(Root(), base, QUARNIX_TEST_HOST_PATH, error)) << error;
}

void UIEngineTest::AddPatch(const char* code, const std::string& name, const std::string& totalSize,
                            const std::vector<std::string>& blockingProcesses) {
    hostfixture::Patch patch;
    patch.code = code;
    patch.name = name;
    patch.parentCode = kBaseCode;
    patch.totalSize = totalSize;
    patch.blockingProcesses = blockingProcesses;
    hostfixture::AddPatch(PatchFolder(), patch);
}

void UIEngineTest::AddStandardPatches() {
    InstallBase();
    AddPatch(kFixCode, "Suite Fix");
    AddPatch(kHiddenCode, "Hidden Fix");
    AddPatchOf(PatchFolder(), kOrphanCode, "Orphan Fix", kOtherBaseCode);
    AddPatch(kSupersededCode, "Old Fix");
    std::string error;
    // The record of a higher patch is what sets kSupersededCode apart, since it is added just like
    // kFixCode.
    ASSERT_TRUE(hostfixture::RecordHigherPatch("{E9000000-0000-4000-8000-000000000009}", kSupersededCode, error))
        << error;
    // The display="none" attribute hides kHiddenCode from the lists; the patch itself stays in the
    // folder and applies.
    testsupport::WriteFile(PatchFolder() + "/setup.xml",
                           std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PayloadInfo>\n"
                                       "  <Driver><OrvexCode>") + kFixCode + "</OrvexCode></Driver>\n"
                               "  <Optional><OrvexCode display=\"none\">" + kHiddenCode +
                               "</OrvexCode></Optional>\n</PayloadInfo>\n");
}

TessalUserInterfaceJSPublisher& UIEngineTest::Publisher() {
    // Made on first use, so that a test can still change the patch folder before the engine is
    // built on it.
    if (!mPublisher) {
        mEngine.reset(new InstallerEngine(PatchFolder()));
        mPublisher.reset(new TessalUserInterfaceJSPublisher(mEngine.get()));
        // mWindow is declared before the publisher in the fixture and so outlives it, which this
        // plain pointer needs.
        mPublisher->mPlatformData->mUIDelegate = &mWindow;
    }
    return *mPublisher;
}

std::string UIEngineTest::Call(const std::string& name, const std::vector<std::string>& args) {
    return testsupport::CallPublisher(Publisher(), name, args);
}

bool UIEngineTest::Logged(const std::string& message) const { return testsupport::WasLogged(Root(), message); }

}  // namespace uiengine
