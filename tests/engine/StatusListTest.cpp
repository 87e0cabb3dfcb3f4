// The status lists the page and the messages read: one per classification, and the launch results.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "EngineFixtures.h"
#include "PayloadsManager.h"

using enginetest::Machine;
using enginetest::PatchFolder;
using enginetest::ProxyFields;

namespace {

// The patches' codes: a proxy file carries a GUID in braces.
const std::string kApplies = "{A0000000-0000-4000-8000-000000000001}";
const std::string kApplied = "{A0000000-0000-4000-8000-000000000002}";
const std::string kSuperseded = "{A0000000-0000-4000-8000-000000000003}";
const std::string kOrphan = "{A0000000-0000-4000-8000-000000000004}";
typedef std::map<std::string, std::string> List;

// The constructor builds the machine, the folder and the engine, so each test starts with four
// patches already classified. The static engine is released in the destructor so that the next
// fixture can create its own.
class StatusListTest : public ::testing::Test {
protected:
    StatusListTest() : machine(temp.path()), patch(temp / "patch") {
        // One patch of each class: applies, already applied, higher patch installed, base missing.
        machine.Install("c1", "{SUITE}");
        machine.Install("c1", kApplied);
        // {NEWER} is recorded as a patch of kSuperseded. That record alone puts kSuperseded in the
        // higher-update class; {NEWER} is not installed.
        machine.AddPatchConstraint("{NEWER}", kSuperseded);
        Add("1", kApplies, "Fix", "1.0.1", "{SUITE}");
        Add("2", kApplied, "Old", "1.0.0", "{SUITE}");
        Add("3", kSuperseded, "Mid", "1.0.2", "{SUITE}");
        Add("4", kOrphan, "Fix", "1.0.1", "{ELSEWHERE}");
        FileSystemPath root(patch.Path());
        // gtest's fatal assertions cannot be used in a constructor. This one lets construction go
        // on, which is why the tests check the engine pointer before they use it.
        EXPECT_TRUE(PayloadsManager::Initialize(root, PayloadProxyFileConstants::kProxyFileTypeFull));
        engine = PayloadsManager::Instance();
    }
    ~StatusListTest() override { PayloadsManager::Release(); }

    void Add(const std::string& folder, const std::string& code, const std::string& name, const std::string& version,
             const std::string& parent) {
        ProxyFields fields;
        fields.code = code;
        fields.productName = name;
        fields.version = version;
        fields.parentCode = parent;
        fields.parentName = "Suite";
        patch.AddPatch(folder, fields);
    }

    testsupport::TempDir temp;
    Machine machine;
    PatchFolder patch;
    PayloadsManager* engine = nullptr;
};

// Each patch appears in exactly one list. The text is the name and the version; where the base is
// missing, the base's name follows, so "Fix" 1.0.1 for "Suite" becomes "Fix 1.0.1 - Suite".
TEST_F(StatusListTest, EachListHoldsItsClassWithDisplayNames) {
    ASSERT_NE(engine, nullptr);
    List updates, applied, higher, missing;
    EXPECT_TRUE(engine->GetUpdatesList(updates));
    EXPECT_TRUE(engine->GetAlreadyUpdatedList(applied));
    EXPECT_TRUE(engine->GetHigherUpdateDetectedList(higher));
    EXPECT_TRUE(engine->GetParentNotInstalledUpdatedList(missing));
    EXPECT_EQ(updates, (List{{kApplies, "Fix 1.0.1"}}));
    EXPECT_EQ(applied, (List{{kApplied, "Old 1.0.0"}}));
    EXPECT_EQ(higher, (List{{kSuperseded, "Mid 1.0.2"}}));
    EXPECT_EQ(missing, (List{{kOrphan, "Fix 1.0.1 - Suite"}}));
}

// The getter adds codes that are absent and leaves a present one alone: kApplies keeps "kept"
// instead of becoming "Fix 1.0.1", and a second call changes nothing. A caller that wants fresh
// texts must pass an empty map.
TEST_F(StatusListTest, ListsAddToTheCallersMapAndKeepItsTexts) {
    ASSERT_NE(engine, nullptr);
    List list{{kApplies, "kept"}, {"{OTHER}", "other"}};
    EXPECT_TRUE(engine->GetUpdatesList(list));
    EXPECT_TRUE(engine->GetUpdatesList(list));
    EXPECT_EQ(list, (List{{kApplies, "kept"}, {"{OTHER}", "other"}}));
}

TEST_F(StatusListTest, LaunchResultsFillTheSuccessAndFailureLists) {
    ASSERT_NE(engine, nullptr);
    List succeeded, failed;
    // Both getters return false as long as they have nothing to report.
    EXPECT_FALSE(engine->GetSuccessfulPayloads(succeeded));
    EXPECT_FALSE(engine->GetFailedPayloads(failed));

    engine->RecordLaunchResult("{A}", "Fix 1.0.1", 0);
    engine->RecordLaunchResult("{B}", "Mid 1.0.2", 28);
    // A second result for the same code keeps the first name, "Mid 1.0.2", but its error is still
    // added. One failed payload therefore stands beside two errors, 28 and 12, while the 0 of {A}
    // adds none.
    engine->RecordLaunchResult("{B}", "renamed", 12);
    EXPECT_TRUE(engine->GetSuccessfulPayloads(succeeded));
    EXPECT_TRUE(engine->GetFailedPayloads(failed));
    EXPECT_EQ(succeeded, (List{{"{A}", "Fix 1.0.1"}}));
    EXPECT_EQ(failed, (List{{"{B}", "Mid 1.0.2"}}));
    EXPECT_EQ(engine->GetLaunchErrorsCopy(), (std::vector<int>{28, 12}));
}

}  // namespace
