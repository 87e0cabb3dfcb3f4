// The engine's creation from a patch folder: what it registers, what it refuses, and the state a
// failed creation leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "DatabaseFiles.h"
#include "EngineFixtures.h"
#include "InstallerEngine.h"
#include "PayloadsManager.h"

using enginetest::Machine;
using enginetest::PatchFolder;
using enginetest::ProxyFields;

namespace {

const std::string kBase = "{BASE-0000}";
// The patches' codes: a proxy file carries a GUID in braces.
const std::string kFix1 = "{F1000000-0000-4000-8000-000000000001}";
const std::string kFixA = "{F0000000-0000-4000-8000-00000000000A}";
const std::string kFixB = "{F0000000-0000-4000-8000-00000000000B}";
const std::string kFixC = "{F0000000-0000-4000-8000-00000000000C}";
const std::string kFixOne = "{F0000000-0000-4000-8000-000000000001}";
const std::string kFixTwo = "{F0000000-0000-4000-8000-000000000002}";

// Gives a patch of the base product kBase. The base counts as installed only when a test also
// calls machine.Install for it, so a patch from here starts out with its base missing.
ProxyFields Patch(const std::string& code, const std::string& name = "Fix") {
    ProxyFields fields;
    fields.code = code;
    fields.productName = name;
    fields.parentCode = kBase;
    return fields;
}

// The engine is one static instance that outlives a test body, so the destructor releases it; a
// leftover engine would make the next test's Initialize return false. The destructor body runs
// before the members go, so the engine is released while the temporary folder still exists.
class InitializeTest : public ::testing::Test {
protected:
    InitializeTest() : machine(temp.path()), patch(temp / "patch") {}
    ~InitializeTest() override { PayloadsManager::Release(); }

    // Hands back the engine's own answer. False does not mean that no engine exists: after a
    // failed creation Instance() can still be non-null.
    bool Initialize() {
        FileSystemPath root(patch.Path());
        return PayloadsManager::Initialize(root, PayloadProxyFileConstants::kProxyFileTypeFull);
    }

    // Dereferences the instance without a check, so it may be used only between an Initialize that
    // created the engine and the next Release. Tests of a failed creation assert that Instance()
    // is not null first.
    PayloadsManager& Engine() { return *PayloadsManager::Instance(); }

    // The databases lie under the temporary folder that was also given to Machine, so nothing here
    // touches the real system folders.
    std::string DatabaseFile(const std::string& relative) {
        return temp.path() + "/Library/Application Support/Orvex/" + relative;
    }

    // Must stay the first member: members are built in the order of declaration, and both the
    // machine and the patch folder take their paths from it.
    testsupport::TempDir temp;
    Machine machine;
    PatchFolder patch;
};

TEST_F(InitializeTest, FolderWithoutPatchesGivesAnEmptyEngine) {
    // No "extensions" folder at all, then one whose payload folders hold no proxy file.
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(Engine().mPayloads.empty());
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 0);
    // The engine must go before the second half, because Initialize is refused while one exists.
    PayloadsManager::Release();

    testsupport::MakeDirs(patch.Path() + "/extensions/empty");
    patch.AddFile("extensions/runtime/lib.data", "x");
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(Engine().mPayloads.empty());
}

// Nothing is installed on the machine here, so the patch is registered but marked as lacking its
// base. That is a result for one patch, not a failed creation: Initialize still returns true and
// the 27 is found in mErrorCode.
TEST_F(InitializeTest, MirlIsCreatedAndMissingQdxIsNoFailure) {
    patch.AddPatch("Fix", Patch(kFix1));
    ASSERT_TRUE(Initialize());
    struct stat info;
    EXPECT_EQ(stat(DatabaseFile("mirl/mirl.db").c_str(), &info), 0);
    // stat gives a value other than 0 when the file is absent: the run neither needs the Qdx
    // database nor creates it.
    EXPECT_NE(stat(DatabaseFile("Orvex QDX/qdx.db").c_str(), &info), 0);
    // The base product is not on this machine.
    EXPECT_TRUE(Engine().mPayloads[kFix1]->mParentNotInstalled);
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 27);
}

// Three proxy files leave one payload. In folder A, a.proxy.xml is registered as "First" and
// b.proxy.xml is passed over although its code is new; folder B then repeats the code of "First"
// and is dropped.
TEST_F(InitializeTest, OnlyTheFirstProxyOfAFolderAndOfACodeIsRegistered) {
    patch.AddFile("extensions/A/a.proxy.xml", enginetest::ProxyXml(Patch(kFixA, "First")));
    patch.AddFile("extensions/A/b.proxy.xml", enginetest::ProxyXml(Patch(kFixB, "Second")));
    patch.AddPatch("B", Patch(kFixA, "Duplicate"));
    machine.Install("c1", kBase);
    ASSERT_TRUE(Initialize());
    ASSERT_EQ(Engine().mPayloads.size(), 1u);
    EXPECT_EQ(Engine().mPayloads[kFixA]->mProxyData->productName, "First");
    // Without setup.xml the product name is that of the last payload loaded, registered or not.
    EXPECT_EQ(Engine().mProductName, "Duplicate");
}

TEST_F(InitializeTest, UnreadableSetupXmlAbortsBeforeAnyProxyIsRead) {
    patch.AddPatch("Fix", Patch(kFix1));
    patch.SetSetupXml("<PayloadInfo><Driver>");
    EXPECT_FALSE(Initialize());
    // The creation failed, yet the instance is there and holds no payloads. The error code stays 0
    // as well, so a caller has to go by the return value of Initialize.
    ASSERT_NE(PayloadsManager::Instance(), nullptr);
    EXPECT_TRUE(Engine().mPayloads.empty());
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 0);
    EXPECT_EQ(Engine().GetProgress().errorName, "");
    // The path is recorded although the file could not be parsed.
    EXPECT_EQ(PayloadsManager::mSetupXMLPath.AsUTF8String(), patch.Path() + "/setup.xml");
    // The failed engine stays: every later attempt is refused.
    EXPECT_FALSE(Initialize());
}

// One bad proxy costs the whole run: the sound patch in folder "Fix" is not left registered
// either.
TEST_F(InitializeTest, ProxyThatFailsToLoadFailsTheRun) {
    patch.AddPatch("Fix", Patch(kFix1));
    // This is well-formed XML with an empty property block, so the load fails on what is lacking
    // in the contents and not on the syntax.
    patch.AddFile("extensions/Bad/Bad.proxy.xml", "<PayloadInfo><InstallerProperties/></PayloadInfo>");
    EXPECT_FALSE(Initialize());
    EXPECT_TRUE(Engine().mPayloads.empty());
}

TEST_F(InitializeTest, MirlThatCannotBeOpenedFailsTheRun) {
    patch.AddPatch("Fix", Patch(kFix1));
    // A folder stands where the database file belongs, so opening it fails. Unlike a database that
    // opens and then fails its check, this makes Initialize return false and leaves the error code
    // at 0.
    testsupport::MakeDirs(DatabaseFile("mirl/mirl.db"));
    EXPECT_FALSE(Initialize());
    ASSERT_NE(PayloadsManager::Instance(), nullptr);
    EXPECT_TRUE(Engine().mPayloads.empty());
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 0);
}

// A Mirl that fails its check when the run opens it is read no further: no patch is classified,
// not even one already applied, the run ends with the database error, and nothing is prepared.
TEST_F(InitializeTest, MirlThatFailsItsCheckEndsTheRunWithTheDatabaseError) {
    machine.Install("c1", kBase);
    // With this patch applied, a readable Mirl would put kFixA among the already updated codes.
    // The empty list further down therefore shows that classification did not take place.
    machine.Install("c1", kFixA);
    patch.AddPatch("A", Patch(kFixA));
    patch.AddPatch("C", Patch(kFixC));
    // The file remains a database that can be opened, but a table is gone, so it is the check that
    // fails and not the opening.
    testsupport::ExecSql(DatabaseFile("mirl/mirl.db"), "DROP TABLE torv_payload;");

    // Initialize reports success here. The trouble shows in IsMirlUnreadable() and in error code
    // 31, which a caller must look at before going on.
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(Engine().IsMirlUnreadable());
    EXPECT_TRUE(Engine().GetAlreadyUpdatedCodesCopy().empty());
    EXPECT_TRUE(Engine().mPayloads.empty());
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 31);
    EXPECT_EQ(Engine().GetProgress().errorName, "kMIRLDBError");
    EXPECT_EQ(PayloadsManager::GetErrorCode(), 31);
    // The check answers 2 but must not replace the database error, so the code is read once more
    // after it.
    EXPECT_EQ(PayloadsManager::CheckOptionalPayloadFailure(), 2);
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 31);

    InstallerEngine installer(patch.Path());
    // The refusal is returned as 12 while mErrorCode keeps 31. The engine counts as prepared even
    // so, with an empty queue, so being prepared does not mean that there is something to install.
    EXPECT_EQ(Engine().InstallPayload(&installer, true, true), 12);
    EXPECT_TRUE(Engine().ArePayloadsPrepared());
    EXPECT_TRUE(Engine().mQueuedCodes.empty());
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 31);
}

// Each patch handled overwrites the error code. In the first run A is already applied and gives
// 29, then B applies and gives 0, so 0 remains. In the second run both give 29. To learn about a
// single patch, read its flags or the code lists, not mErrorCode.
TEST_F(InitializeTest, ErrorCodeIsTheResultOfTheLastPatchHandled) {
    machine.Install("c1", kBase);
    machine.Install("c1", kFixA);
    patch.AddPatch("A", Patch(kFixA));
    patch.AddPatch("B", Patch(kFixB));
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(Engine().mPayloads[kFixA]->mAlreadyUpdated);
    EXPECT_TRUE(Engine().mPayloads[kFixB]->mUpdateAvailable);
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 0);
    EXPECT_EQ(Engine().GetAlreadyUpdatedCodesCopy(), std::vector<std::string>{kFixA});
    EXPECT_TRUE(Engine().mNotApplicableCodes.empty());
    // Only the engine is dropped; the machine keeps its records, so the next Initialize classifies
    // the same folder against the changed state.
    PayloadsManager::Release();

    // Once the last one is applied as well, its 29 stands.
    machine.Install("c1", kFixB);
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), 29);
    EXPECT_EQ(Engine().GetAlreadyUpdatedCodesCopy().size(), 2u);
}

// The patch is loaded, since its name reaches mProductName, but without a base code it is not
// registered. The run itself still succeeds.
TEST_F(InitializeTest, PatchWithoutBaseCodeIsSetAside) {
    ProxyFields orphan = Patch(kFix1);
    orphan.parentCode.clear();
    patch.AddPatch("Fix", orphan);
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(Engine().mPayloads.empty());
    EXPECT_EQ(Engine().mProductName, "Fix");
}

TEST_F(InitializeTest, DriverOfSetupXmlNamesTheProduct) {
    patch.AddPatch("A", Patch(kFixA, "Alpha"));
    patch.AddPatch("B", Patch(kFixB, "Beta"));
    // The driver is kFixA. Without a setup.xml the last payload loaded would give the name, which
    // would be "Beta" here.
    patch.SetSetupXml(enginetest::SetupXml(kFixA, {}, {{kFixB, "none"}}));
    machine.Install("c1", kBase);
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(Engine().mProductName, "Alpha");
    EXPECT_EQ(Engine().mParentProductName, "Suite");
    ASSERT_NE(Engine().mSetupData, nullptr);
    std::vector<std::string> hidden{"{EARLIER}"};
    // The hidden codes are appended to what the caller's vector already holds, and the return
    // value is false even though a code was added. The result has to be read from the vector.
    EXPECT_FALSE(Engine().GetHiddenPayloadList(hidden));
    EXPECT_EQ(hidden, (std::vector<std::string>{"{EARLIER}", kFixB}));
}

// A driver that matches no patch does not fall back to the last payload loaded, so the name is
// empty and not "Alpha". The hidden list shows that the word is compared exactly: "None" does not
// count as "none".
TEST_F(InitializeTest, DriverMatchingNoPatchLeavesTheProductNameEmpty) {
    patch.AddPatch("A", Patch(kFixA, "Alpha"));
    patch.SetSetupXml(enginetest::SetupXml("{NOT-HERE}", {}, {{kFixA, "None"}, {kFixC, "none "}}));
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(Engine().mProductName, "");
    std::vector<std::string> hidden;
    Engine().GetHiddenPayloadList(hidden);
    EXPECT_TRUE(hidden.empty());
}

// The folder is recorded for the base, not for the patch. It is handed on twice: to the patch as a
// path and to the engine as a string, together with the base's code.
TEST_F(InitializeTest, InstallFolderOfTheBaseIsTakenWhenItIsAPath) {
    machine.Install("c1", kBase);
    machine.SetPayloadData(kBase, 5, "INSTALLDIR", temp.path() + "/Applications/Suite");
    patch.AddPatch("Fix", Patch(kFix1));
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(Engine().mPayloads[kFix1]->mInstallDir.AsUTF8String(), temp.path() + "/Applications/Suite");
    EXPECT_EQ(Engine().mParentInstallDir, temp.path() + "/Applications/Suite");
    EXPECT_EQ(Engine().mParentCode, kBase);
}

TEST_F(InitializeTest, InstallFolderThatIsNoPathCountsAsNotRecorded) {
    machine.Install("c1", kBase);
    // Without the leading slash the value is no absolute path, so it is dropped and not resolved
    // against some current folder.
    machine.SetPayloadData(kBase, 5, "INSTALLDIR", "Applications/Suite");
    patch.AddPatch("Fix", Patch(kFix1));
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(Engine().mParentInstallDir, "");
    PayloadsManager::Release();

    // A null value in the database gives the same empty string as an unusable one, and neither
    // makes Initialize fail.
    machine.SetPayloadDataNull(kBase, 5, "INSTALLDIR");
    EXPECT_TRUE(Initialize());
    EXPECT_EQ(Engine().mParentInstallDir, "");
}

// The base is not installed here, so processes, instructions and images are collected even from
// patches that cannot be applied.
TEST_F(InitializeTest, ConflictingApplicationsAndInstructionsAreCollected) {
    ProxyFields a = Patch(kFixA);
    a.processes = {{"Suite", "1"}, {"Helper", "0"}};
    ProxyFields b = Patch(kFixB);
    b.processes = {{"Suite", "1"}};
    patch.AddPatch("A", a);
    patch.AddPatch("B", b);
    patch.AddFile("extensions/B/Instructions.js", "//");
    // The list is static and survives an engine, so a leftover entry is planted first. Initialize
    // must clear it: two entries from A and one from B make 3, where a kept leftover would make 4.
    PayloadsManager::sVecConProc.push_back(PayloadProxy::CONPROCESS());
    ASSERT_TRUE(Initialize());
    ASSERT_EQ(PayloadsManager::sVecConProc.size(), 3u);
    EXPECT_EQ(PayloadsManager::sVecConProc[0].processName, "Suite");
    EXPECT_EQ(PayloadsManager::sVecConProc[1].processName, "Helper");
    EXPECT_EQ(PayloadsManager::sVecConProc[1].blocking, "0");
    // "Suite" is there twice, once for each patch that names it: the list follows the order of the
    // patches and does not remove duplicates.
    EXPECT_EQ(PayloadsManager::sVecConProc[2].processName, "Suite");
    EXPECT_EQ(Engine().mInstructionsCodes, std::vector<std::string>{kFixB});
    EXPECT_EQ(Engine().mImagePaths.size(), 2u);
}

TEST_F(InitializeTest, UninstallScriptsOfTheUpgradedCodesAreCorrected) {
    // Every loaded patch has the scripts of the codes it upgrades corrected, whatever its class;
    // a code without a script and a script no patch upgrades are left alone.
    const std::string folder = temp.path() + "/Library/Application Support/Orvex/Uninstall";
    const std::string call = "InstallSymlink(\"a\", \"b\"))\n";
    // The correction puts ",true" between the two closing parentheses and leaves the rest of the
    // line as it was.
    const std::string corrected = "InstallSymlink(\"a\", \"b\"),true)\n";
    testsupport::MakeDirs(folder);
    for (const char* code : {"{OLD-1}", "{OLD-3}", "{UNRELATED}"})
        testsupport::WriteFile(folder + "/" + code + ".js", call);
    machine.Install("c1", kBase);
    ProxyFields first = Patch(kFixOne);
    first.upgrades = {"{OLD-1}", "{OLD-2}"};
    ProxyFields second = Patch(kFixTwo);
    // With its base missing this patch cannot be applied, yet the script of {OLD-3} must still be
    // corrected.
    second.parentCode = "{NOT-INSTALLED}";
    second.upgrades = {"{OLD-3}"};
    patch.AddPatch("One", first);
    patch.AddPatch("Two", second);

    ASSERT_TRUE(Initialize());
    EXPECT_EQ(testsupport::ReadFile(folder + "/{OLD-1}.js"), corrected);
    EXPECT_EQ(testsupport::ReadFile(folder + "/{OLD-3}.js"), corrected);
    EXPECT_EQ(testsupport::ReadFile(folder + "/{UNRELATED}.js"), call);
    struct stat info;
    // {OLD-2} had no script, and the correction must not create one.
    EXPECT_NE(stat((folder + "/{OLD-2}.js").c_str(), &info), 0);
}

// A refused second Initialize leaves the first engine in place, the same object as before. Release
// may be repeated without an engine, which the fixture relies on: its destructor calls it again
// after this body.
TEST_F(InitializeTest, SecondInitializeAndReleaseLifecycle) {
    ASSERT_TRUE(Initialize());
    PayloadsManager* first = PayloadsManager::Instance();
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(PayloadsManager::Instance(), first);
    PayloadsManager::Release();
    EXPECT_EQ(PayloadsManager::Instance(), nullptr);
    PayloadsManager::Release();
    EXPECT_EQ(PayloadsManager::Instance(), nullptr);
}

}  // namespace
