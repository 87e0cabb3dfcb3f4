// Install-state classification of patches against installed-payload databases made for each case.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "DatabaseFiles.h"
#include "EngineFixtures.h"
#include "PayloadsManager.h"
#include "PayloadsManagerClassify.h"
#include "mirl.h"

using enginetest::Machine;
using enginetest::PatchFolder;
using enginetest::ProxyFields;

namespace {

const std::string kBase = "{BASE-0000}";
const std::string kFix = "{F0000000-0000-4000-8000-000000000001}";  // a proxy file carries a GUID in braces

// Puts the patch kFix of kBase into the patch folder and initialises the engine on it.
bool InitializeOnFix(PatchFolder& patch) {
    // A non-empty parentCode makes ProxyXml write the Extends element, and that is what marks this
    // proxy as a patch of kBase. The other fields keep their defaults, as the outcome depends on
    // the two codes.
    ProxyFields fix;
    fix.code = kFix;
    fix.parentCode = kBase;
    patch.AddPatch("Fix", fix);
    FileSystemPath root(patch.Path());
    return PayloadsManager::Initialize(root, PayloadProxyFileConstants::kProxyFileTypeFull);
}

// Each value stands for one of the four accessor flags that the test compares, so a case names the
// single flag that must be set and thereby the three that must stay clear.
enum Expected { kApplies, kAlreadyApplied, kHigherInstalled, kBaseMissing };

// One row of the table below. arrange fills the databases before the engine starts, and errorCode
// is the value expected in PayloadsManager::mErrorCode afterwards.
struct ClassificationCase {
    const char* name;
    std::function<void(Machine&)> arrange;
    Expected expected;
    int errorCode;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ClassificationCase& c, std::ostream* os) { *os << c.name; }

class ClassificationTest : public ::testing::TestWithParam<ClassificationCase> {
protected:
    // The members are built in the order of their declaration, so temp has to stay declared before
    // machine and patch, which both take their paths from it.
    ClassificationTest() : machine(temp.path()), patch(temp / "patch") {}
    // Runs even when an ASSERT ends the test early, so that no engine instance is carried into the
    // next case. The body comes before the members are destroyed, so the temporary folder still
    // exists while the engine shuts down.
    ~ClassificationTest() override { PayloadsManager::Release(); }

    testsupport::TempDir temp;
    Machine machine;
    PatchFolder patch;
};

TEST_P(ClassificationTest, InitializeSortsThePatch) {
    const ClassificationCase& c = GetParam();
    // The databases have to be filled first, because Initialize classifies the patch from what it
    // finds in them.
    c.arrange(machine);
    ASSERT_TRUE(InitializeOnFix(patch));
    PayloadsManager* engine = PayloadsManager::Instance();
    ASSERT_NE(engine, nullptr);
    // Checked with count first, because operator[] in the next step would insert an empty entry
    // for a missing code and the dereference would then be invalid.
    ASSERT_EQ(engine->mPayloads.count(kFix), 1u);
    const PayloadAccessor& accessor = *engine->mPayloads[kFix];
    // Each flag is compared for equality rather than just tested when expected, so a patch that
    // lands in two classes at once fails as well.
    EXPECT_EQ(accessor.mUpdateAvailable, c.expected == kApplies);
    EXPECT_EQ(accessor.mAlreadyUpdated, c.expected == kAlreadyApplied);
    EXPECT_EQ(accessor.mHigherVersionInstalled, c.expected == kHigherInstalled);
    EXPECT_EQ(accessor.mParentNotInstalled, c.expected == kBaseMissing);
    EXPECT_EQ(PayloadsManager::mErrorCode.load(), c.errorCode);
    EXPECT_EQ(engine->GetAlreadyUpdatedCodesCopy().size(), c.expected == kAlreadyApplied ? 1u : 0u);
}

// Every outcome goes with one error code: 0 when the patch applies, 29 when it is already applied,
// 26 when something higher is there and 27 when the base is missing.
const ClassificationCase kCases[] = {
    {"UpdateAvailable", [](Machine& m) { m.Install("c1", kBase); }, kApplies, 0},
    {"AlreadyInstalledBaseInOneCollection",
     [](Machine& m) {
         m.Install("c1", kBase);
         m.Install("c1", kFix);
     },
     kAlreadyApplied, 29},
    // The base has a single collection: being installed anywhere is enough, that collection is
    // not looked into.
    {"BaseInOneCollectionPatchInAnother",
     [](Machine& m) {
         // The last two arguments are the install state, 2 for installed, and the installation
         // time, which differs per call so that the rows have a definite order.
         m.Install("c1", kBase, 2, 1);
         m.Install("c2", kFix, 2, 2);
     },
     kAlreadyApplied, 29},
    {"PatchInstalledInEveryCollectionOfTheBase",
     [](Machine& m) {
         m.Install("c1", kBase, 2, 1);
         m.Install("c2", kBase, 2, 2);
         m.Install("c1", kFix, 2, 3);
         m.Install("c2", kFix, 2, 4);
     },
     kAlreadyApplied, 29},
    {"BaseInTwoSessionsPatchInOnlyOne",
     [](Machine& m) {
         // The counterpart of the case before: c2 holds the base without the patch, so there is
         // still something to update and the patch applies although c1 already has it.
         m.Install("c1", kBase, 2, 1);
         m.Install("c2", kBase, 2, 2);
         m.Install("c1", kFix, 2, 3);
     },
     kApplies, 0},
    {"HigherPatchRecorded",
     [](Machine& m) {
         // AddPatchConstraint records {FIX-0002} as a payload but puts it in no collection, so the
         // constraint row on kFix alone is enough for error 26.
         m.Install("c1", kBase);
         m.AddPatchConstraint("{FIX-0002}", kFix);
     },
     kHigherInstalled, 26},
    {"BaseNotInstalled", [](Machine& m) { m.AddPayload("{OTHER}"); }, kBaseMissing, 27},
    {"BaseRecordedButUninstalled", [](Machine& m) { m.Install("c1", kBase, 0); }, kBaseMissing, 27},
    {"BaseReplacedByAnUpgrade",
     [](Machine& m) {
         // The row saying that kBase is installed in c1 stays. It is the upgrade record that makes
         // the base count as missing.
         m.Install("c1", kBase);
         m.AddUpgrade(kBase, "{BASE-NEW}");
     },
     kBaseMissing, 27},
    {"InstalledOriginalUpgradedToTheBase",
     [](Machine& m) {
         // kBase itself is in no collection. It counts as installed because the upgrade record
         // leads to it from {BASE-OLD}, which is.
         m.Install("c1", "{BASE-OLD}");
         m.AddUpgrade("{BASE-OLD}", kBase);
     },
     kApplies, 0},
    {"BaseMissingButAnInstalledPayloadUpgradesIt",
     [](Machine& m) {
         // kBase gets no payload row at all here, it only appears as the target of the constraint.
         // The result is 26 and not 27, because the payload that upgrades it is installed.
         m.Install("c1", "{BASE-NEXT}");
         m.AddPatchConstraint("{BASE-NEXT}", kBase);
     },
     kHigherInstalled, 26},
    {"SharedConfigPathGoneAlthoughBaseInstalled",
     [](Machine& m) {
         // gone.xml is never created. An absolute configuration path without a file behind it
         // overrides the installed row.
         m.Install("c1", kBase);
         m.SetSharedConfigPath(kBase, m.Root() + "/Applications/Suite/gone.xml");
     },
     kBaseMissing, 27},
    {"SharedConfigPathPresent",
     [](Machine& m) {
         // The same setup as the case before, except that the file exists, which shows that the
         // missing file and not the mere presence of a path leads to 27.
         m.Install("c1", kBase);
         testsupport::MakeDirs(m.Root() + "/Applications/Suite");
         testsupport::WriteFile(m.Root() + "/Applications/Suite/cfg.xml", "x");
         m.SetSharedConfigPath(kBase, m.Root() + "/Applications/Suite/cfg.xml");
     },
     kApplies, 0},
    {"SharedConfigPathNotAPath",
     [](Machine& m) {
         // Neither the configuration path nor the installation source begins with a slash. Such
         // values must not be taken for files that have disappeared, so the patch applies, while
         // an absolute path to a missing file gives 27.
         m.Install("c1", kBase);
         m.SetSharedConfigPath(kBase, "Suite/cfg.xml");
         m.SetPayloadData(kBase, 5, "installSourcePath", "not/absolute");
         m.SetPayloadData(kBase, 5, "ExtensionFamily", "Fam");
         m.SetPayloadData(kBase, 5, "ExtensionProduct", "Prod");
     },
     kApplies, 0},
};

// The generator makes the case name the last part of the test name, as in
// Cases/ClassificationTest.InitializeSortsThePatch/UpdateAvailable. Names must therefore be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ClassificationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClassificationCase>& info) { return info.param.name; });

// Direct calls, for the outputs Initialize does not keep.
class InstallStateTest : public ::testing::Test {
protected:
    InstallStateTest() : machine(temp.path()) {}
    // Closes what the test left open before temp removes the database files. Either pointer may be
    // null, when a test closed the session itself or QDX did not open.
    ~InstallStateTest() override {
        if (mirl != nullptr) mirlCloseSession(mirl);
        if (qdx != nullptr) qdxCloseSession(qdx);
    }

    // Call this after the databases are arranged. Mirl has to open, while QDX may fail to, in
    // which case Classify passes a null session. A failed ASSERT here leaves only this helper, so
    // a test that depends on QDX checks the pointer again.
    void OpenSessions() {
        ASSERT_EQ(mirlOpenSession(&mirl), 0);
        if (qdxOpenSessionNoCreate(&qdx) != 0) qdx = nullptr;
    }

    // The outputs land in the members below. The return value tells whether a classification could
    // be made and error tells which: a missing base returns true with 27, an unreadable database
    // returns false with 31.
    bool Classify(const std::string& base, const std::string& patch) {
        return PayloadsManagerUtils::GetTORVPayloadInstallState(base, patch, installed, current, effective, upgraders,
                                                                upgradedOriginals, patchUpdaters, mirl, qdx, error);
    }

    testsupport::TempDir temp;
    Machine machine;
    mirliSession* mirl = nullptr;
    mirliSession* qdx = nullptr;
    bool installed = false;
    bool current = false;
    std::string effective;
    std::set<std::string> upgraders;
    std::set<std::string> upgradedOriginals;
    std::set<std::string> patchUpdaters;
    int error = 0;
};

TEST_F(InstallStateTest, PatchWithoutBaseCodeIsNotClassified) {
    OpenSessions();
    EXPECT_FALSE(Classify("", kFix));
}

// The two constraint rows differ only in their target: the one on kBase fills upgraders, the one
// on kFix fills patchUpdaters. Neither replaces the base, so it stays current and effective,
// unlike after an upgrade record.
TEST_F(InstallStateTest, InstalledCurrentBaseReportsItsUpgradersAndPatchUpdaters) {
    machine.Install("c1", kBase);
    machine.Install("c1", "{UP}");
    machine.AddPatchConstraint("{UP}", kBase);
    machine.AddPatchConstraint("{FIX-0002}", kFix);
    OpenSessions();
    EXPECT_TRUE(Classify(kBase, kFix));
    EXPECT_TRUE(installed);
    EXPECT_TRUE(current);
    EXPECT_EQ(effective, kBase);
    EXPECT_EQ(upgraders, std::set<std::string>{"{UP}"});
    EXPECT_EQ(patchUpdaters, std::set<std::string>{"{FIX-0002}"});
    EXPECT_EQ(error, 26);
}

TEST_F(InstallStateTest, UpgradeChainEndsOnItsLastPayload) {
    // Recorded in this order, the database keeps the chain flat: OLD -> MID -> BASE reads OLD -> BASE.
    machine.AddUpgrade("{MID}", kBase);
    machine.AddUpgrade("{OLD}", "{MID}");
    // Only the two older payloads are installed. kBase is in no collection and must still come out
    // as installed and current, because both upgrades end on it.
    machine.Install("c1", "{OLD}");
    machine.Install("c2", "{MID}");
    OpenSessions();
    EXPECT_TRUE(Classify(kBase, kFix));
    EXPECT_TRUE(installed);
    EXPECT_TRUE(current);
    EXPECT_EQ(effective, kBase);
    EXPECT_EQ(upgradedOriginals, (std::set<std::string>{"{MID}", "{OLD}"}));
    EXPECT_EQ(error, 0);
}

// installed and current part here: the collection row keeps the first true, while the upgrade
// moves effective on to {BASE-NEW}. The call still returns true, since a base that is gone is a
// valid answer and not a failed read.
TEST_F(InstallStateTest, BaseUpgradedAwayIsNotCurrent) {
    machine.Install("c1", kBase);
    machine.AddUpgrade(kBase, "{BASE-NEW}");
    OpenSessions();
    EXPECT_TRUE(Classify(kBase, kFix));
    EXPECT_TRUE(installed);
    EXPECT_FALSE(current);
    EXPECT_EQ(effective, "{BASE-NEW}");
    EXPECT_EQ(error, 27);
}

// Only "not found" counts as a value not recorded: a table that cannot be read classifies nothing,
// where it once made the patch drop out or, for the upgrade and constraint tables, apply.
TEST_F(InstallStateTest, MirlThatCannotBeReadClassifiesNothing) {
    machine.Install("c1", kBase);
    const std::string mirlFile = temp.path() + "/Library/Application Support/Orvex/mirl/mirl.db";
    // Taken after the installation, so each case starts from a database in which the patch would
    // apply and only the damage can change the result.
    const std::string healthy = testsupport::ReadFile(mirlFile);
    struct Case {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"a damaged root page", [&] { testsupport::DamageTableRoot(mirlFile, "torv_collection_payload"); }},
        {"the collection table dropped",
         [&] { testsupport::ExecSql(mirlFile, "DROP TABLE torv_collection_payload; DROP TABLE payload_data;"); }},
        {"the upgrade table dropped", [&] { testsupport::ExecSql(mirlFile, "DROP TABLE upgraded_payloads;"); }},
        {"the constraint table dropped",
         [&] { testsupport::ExecSql(mirlFile, "DROP TABLE torv_payload_constraint;"); }},
    };
    for (const Case& c : cases) {
        // Restores the whole file, so the damage of one case does not add to that of the next.
        testsupport::WriteFile(mirlFile, healthy);
        c.damage();
        OpenSessions();
        // Without the reset, the 31 left by the previous case could satisfy the check below.
        error = 0;
        EXPECT_FALSE(Classify(kBase, kFix)) << c.name;
        EXPECT_EQ(error, 31) << c.name;
        // The session has to be closed before the next round overwrites the file, and the pointer
        // cleared so that the destructor does not close it a second time.
        mirlCloseSession(mirl);
        mirl = nullptr;
    }
}

// Base and patch share c1, which on its own gives 29, as in AlreadyInstalledBaseInOneCollection.
// The missing configuration file has to win and turn it into 27.
TEST_F(InstallStateTest, StaleConfigPathOutranksAlreadyApplied) {
    machine.Install("c1", kBase);
    machine.Install("c1", kFix);
    machine.SetSharedConfigPath(kBase, temp.path() + "/missing.xml");
    OpenSessions();
    EXPECT_TRUE(Classify(kBase, kFix));
    EXPECT_EQ(error, 27);
}

// Relocation: the installed product found through its installation source, whose configuration
// path QDX now holds somewhere else than Mirl recorded at install time.
struct RelocationCase {
    const char* name;
    std::string recordedDir;     // "" stands for a stored NULL; "@" for the current folder
    std::string recordedConfig;  // "@" for the current configuration path
    bool expectRecorded;
};

void PrintTo(const RelocationCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because InstallStateTest already derives from
// testing::Test, and TestWithParam would bring in a second copy of that base.
class RelocationTest : public InstallStateTest, public ::testing::WithParamInterface<RelocationCase> {};

// kBase installed from a source whose payloads hold the installed product kInstalled; QDX holds
// its configuration at newDir/cfg/x.xml now, while Mirl keeps what was recorded at install time.
const std::string kInstalled = "{50000000-0000-4000-8000-000000000001}";

struct MovedProduct {
    std::string newDir;
    std::string currentConfig;
};

// Links the two codes by way of the source: kBase records the source folder with family Fam and
// product Prod, and the proxy in that folder carries the same pair under kInstalled. The
// configuration file really exists at its new place, so the base does not count as missing.
MovedProduct ArrangeInstalledProduct(Machine& machine, const testsupport::TempDir& temp,
                                     const std::string& recordedDir, const std::string& recordedConfig) {
    MovedProduct moved;
    moved.newDir = temp.path() + "/Volumes/Data/P";
    moved.currentConfig = moved.newDir + "/cfg/x.xml";
    testsupport::MakeDirs(moved.newDir + "/cfg");
    testsupport::WriteFile(moved.currentConfig, "cfg");

    ProxyFields product;
    product.code = kInstalled;
    product.productName = "Suite";
    product.family = "Fam";
    product.satisfies = "Prod";
    PatchFolder source(temp / "source");
    source.AddFile("payloads/Suite/Suite.proxy.xml", enginetest::ProxyXml(product));

    machine.Install("c1", kBase);
    machine.SetPayloadData(kBase, 5, "installSourcePath", source.Path());
    machine.SetPayloadData(kBase, 5, "ExtensionFamily", "Fam");
    machine.SetPayloadData(kBase, 5, "ExtensionProduct", "Prod");
    machine.SetSharedConfigPath(kInstalled, moved.currentConfig);
    // An empty argument has to become a real NULL in the database, which SetPayloadData cannot
    // store because it takes a string.
    if (recordedDir.empty())
        machine.SetPayloadDataNull(kInstalled, 0, "INSTALLDIR");
    else
        machine.SetPayloadData(kInstalled, 0, "INSTALLDIR", recordedDir == "@" ? moved.newDir : recordedDir);
    machine.SetPayloadData(kInstalled, 0, "ZNQConfigPath", recordedConfig == "@" ? moved.currentConfig : recordedConfig);
    return moved;
}

TEST_P(RelocationTest, RecordsTheNewInstallFolderOnlyWhenItMoved) {
    const RelocationCase& c = GetParam();
    const std::string installed = kInstalled;
    MovedProduct moved = ArrangeInstalledProduct(machine, temp, c.recordedDir, c.recordedConfig);
    const std::string& newDir = moved.newDir;
    const std::string& currentConfig = moved.currentConfig;

    OpenSessions();
    // Without QDX there is no current path to compare with, and the cases that expect nothing to
    // be recorded would pass for the wrong reason.
    ASSERT_NE(qdx, nullptr);
    EXPECT_NO_THROW(Classify(kBase, kFix));
    EXPECT_EQ(error, 0);
    // In the Moved case the recorded folder /Applications/P and configuration path
    // /Applications/P/cfg/x.xml differ by /cfg/x.xml. The current path ends in the same part, and
    // what stands before it is newDir. The folder is kept under both codes, the configuration path
    // only under kInstalled, hence the sizes 2 and 1.
    if (c.expectRecorded) {
        EXPECT_EQ(PayloadsManager::mapInstallDir[kBase], newDir);
        EXPECT_EQ(PayloadsManager::mapInstallDir[installed], newDir);
        EXPECT_EQ(PayloadsManager::mapZNQConfigPath[installed], currentConfig);
        EXPECT_EQ(PayloadsManager::mapInstallDir.size(), 2u);
        EXPECT_EQ(PayloadsManager::mapZNQConfigPath.size(), 1u);
    } else {
        EXPECT_TRUE(PayloadsManager::mapInstallDir.empty());
        EXPECT_TRUE(PayloadsManager::mapZNQConfigPath.empty());
    }
}

// Only the first row is a usable move. The others have equal paths, no part left after the folder,
// a NULL folder, or a folder without a leading slash, and must leave both maps empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelocationTest,
    ::testing::Values(RelocationCase{"Moved", "/Applications/P", "/Applications/P/cfg/x.xml", true},
                      RelocationCase{"NotMoved", "@", "@", false},
                      RelocationCase{"ConfigPathEqualsInstallDir", "/Applications/P", "/Applications/P", false},
                      RelocationCase{"InstallDirNull", "", "/Applications/P/cfg/x.xml", false},
                      RelocationCase{"InstallDirNotAPath", "Applications/P", "Applications/P/cfg/x.xml", false}),
    [](const ::testing::TestParamInfo<RelocationCase>& info) { return info.param.name; });

// A failed lookup and a stored NULL both come back as a visible marker, since building a
// std::string from a null pointer is undefined.
std::string PayloadValue(mirliSession* mirl, const std::string& code, int domain, const std::string& key) {
    const char* value = nullptr;
    if (mirlGetPayloadData(mirl, code.c_str(), domain, key.c_str(), &value) != 0 || value == nullptr) return "<none>";
    return value;
}

// The launch writes the move back under every code the classification found it for, so that
// the next run finds the product where it is now.
TEST_F(InstallStateTest, RelocationIsWrittenBackUnderTheCodesItWasFoundFor) {
    MovedProduct moved = ArrangeInstalledProduct(machine, temp, "/Applications/P", "/Applications/P/cfg/x.xml");
    PatchFolder patch(temp / "patch");
    ASSERT_TRUE(InitializeOnFix(patch));
    // Initialize must have found the move already, otherwise there would be nothing to write back
    // below.
    ASSERT_EQ(PayloadsManager::mapZNQConfigPath.count(kInstalled), 1u);

    OpenSessions();
    // Only kBase is passed, yet the rows of kInstalled have to change too. The checks read through
    // the same session that was handed over for writing.
    PayloadsManager::Instance()->UpdateInstallDirInMirlIfNeeded(mirl, kBase);
    // This fixture's destructor closes sessions but does not release the engine, so the test does
    // it.
    PayloadsManager::Release();
    EXPECT_EQ(PayloadValue(mirl, kBase, 0, "INSTALLDIR"), moved.newDir);
    EXPECT_EQ(PayloadValue(mirl, kBase, 5, "INSTALLDIR"), moved.newDir);
    EXPECT_EQ(PayloadValue(mirl, kInstalled, 0, "INSTALLDIR"), moved.newDir);
    EXPECT_EQ(PayloadValue(mirl, kInstalled, 0, "ZNQConfigPath"), moved.currentConfig);

    // Emptied by hand so that whatever the second classification finds is its own. Mirl now holds
    // the current paths, so it has to see no move, as in the NotMoved case.
    PayloadsManager::mapInstallDir.clear();
    PayloadsManager::mapZNQConfigPath.clear();
    EXPECT_TRUE(Classify(kBase, kFix));
    EXPECT_TRUE(PayloadsManager::mapInstallDir.empty());
    EXPECT_TRUE(PayloadsManager::mapZNQConfigPath.empty());
}

TEST_F(InstallStateTest, InstalledProductMissingFromItsSourceMeansBaseNotInstalled) {
    machine.Install("c1", kBase);
    testsupport::MakeDirs(temp.path() + "/source/payloads/Other");
    machine.SetPayloadData(kBase, 5, "installSourcePath", temp.path() + "/source");
    machine.SetPayloadData(kBase, 5, "ExtensionFamily", "Fam");
    machine.SetPayloadData(kBase, 5, "ExtensionProduct", "Prod");
    // The code is unrelated to the test. The call is there so that a QDX database exists and
    // OpenSessions can open it.
    machine.SetSharedConfigPath("{UNRELATED}", "/x");
    OpenSessions();
    ASSERT_NE(qdx, nullptr);
    EXPECT_TRUE(Classify(kBase, kFix));
    EXPECT_EQ(error, 27);
}

// The proxy matches through the default Fam and Prod of ProxyFields. kBase has no configuration
// path of its own, so the 27 comes from the missing file of the product found in the source.
TEST_F(InstallStateTest, InstalledProductsConfigPathGoneMeansBaseNotInstalled) {
    ProxyFields product;
    product.code = kInstalled;
    PatchFolder source(temp / "source");
    source.AddFile("payloads/Suite/Suite.proxy.xml", enginetest::ProxyXml(product));
    machine.Install("c1", kBase);
    machine.SetPayloadData(kBase, 5, "installSourcePath", source.Path());
    machine.SetPayloadData(kBase, 5, "ExtensionFamily", "Fam");
    machine.SetPayloadData(kBase, 5, "ExtensionProduct", "Prod");
    machine.SetSharedConfigPath(product.code, temp.path() + "/gone/x.xml");
    OpenSessions();
    EXPECT_TRUE(Classify(kBase, kFix));
    EXPECT_EQ(error, 27);
}

}  // namespace
