// The upgrade and patch questions asked of an open Mirl session.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "EngineFixtures.h"
#include "MIRLQueryUtilities.h"
#include "mirl.h"

using enginetest::Machine;

namespace {

// Each test first fills the machine's database and then calls Open. The destructor closes the
// session if one was opened, also when a failed assertion ends the body early.
class QueryUtilitiesTest : public ::testing::Test {
protected:
    QueryUtilitiesTest() : machine(temp.path()) {}
    ~QueryUtilitiesTest() override {
        if (session != nullptr) mirlCloseSession(session);
    }
    // A failed ASSERT returns from this helper only, so the calling test goes on after it.
    void Open() { ASSERT_EQ(mirlOpenSession(&session), 0); }

    testsupport::TempDir temp;
    Machine machine;
    mirliSession* session = nullptr;
};

TEST_F(QueryUtilitiesTest, EffectiveCodeFollowsTheRecordedUpgrade) {
    machine.AddUpgrade("{A}", "{C}");
    machine.AddPayload("{B}");
    Open();
    // The output starts with an old value to show that a refused call clears it as well.
    std::string effective = "stale";
    EXPECT_FALSE(MIRLQueryUtilities::GetEffectiveOrvexCodeFromOriginal(session, "", effective));
    EXPECT_EQ(effective, "");
    EXPECT_TRUE(MIRLQueryUtilities::GetEffectiveOrvexCodeFromOriginal(session, "{B}", effective));
    EXPECT_EQ(effective, "{B}");
    // Three cases: an empty code is refused, a code without an upgrade stands for itself, and {A},
    // upgraded by {C}, gives {C}.
    EXPECT_TRUE(MIRLQueryUtilities::GetEffectiveOrvexCodeFromOriginal(session, "{A}", effective));
    EXPECT_EQ(effective, "{C}");
}

TEST_F(QueryUtilitiesTest, InstallDirectoryIsThatOfTheUpgradedPayload) {
    machine.AddUpgrade("{A}", "{C}");
    machine.SetPayloadData("{A}", 5, "INSTALLDIR", "/Applications/Old");
    // {A} has a folder of its own, but the upgrade wins. The blank and the apostrophe in the name
    // must come back unchanged.
    machine.SetPayloadData("{C}", 5, "INSTALLDIR", "/Applications/New Suite's folder");
    Open();
    std::string directory = "stale";
    EXPECT_TRUE(MIRLQueryUtilities::GetInstallDirectory(session, "{A}", directory));
    EXPECT_EQ(directory, "/Applications/New Suite's folder");
    // An unknown code is a success with an empty folder, so callers must test the string and not
    // just the return value.
    EXPECT_TRUE(MIRLQueryUtilities::GetInstallDirectory(session, "{UNKNOWN}", directory));
    EXPECT_EQ(directory, "");
}

TEST_F(QueryUtilitiesTest, UpgradeMapIsEmptyForNoRowsAndFailsOnQdx) {
    Open();
    // The entry put in beforehand must be gone: finding no rows is a success that empties the map.
    std::map<std::string, std::string> upgrades{{"x", "y"}};
    EXPECT_TRUE(MIRLQueryUtilities::GetUpgradedPayloadsMap(session, upgrades));
    EXPECT_TRUE(upgrades.empty());

    mirliSession* qdx = nullptr;
    ASSERT_EQ(qdxOpenSession(&qdx), 0);
    // An expectation and not an assertion, so that the session below is closed even when this
    // fails; the fixture knows only its own session.
    EXPECT_FALSE(MIRLQueryUtilities::GetUpgradedPayloadsMap(qdx, upgrades));
    qdxCloseSession(qdx);
}

// Three payloads patch {BASE}: one is installed, one is recorded with a final 0 and counts as
// removed, and one has nothing but its constraint. The first query returns the installed one, the
// second all three. Despite its name, GetInstalledPatches does not ask whether a patch is
// installed.
TEST_F(QueryUtilitiesTest, UpgradersAreInstalledPayloadsWhilePatchesAreAnyRecordedOnes) {
    machine.Install("c1", "{INSTALLED-UP}");
    machine.AddPatchConstraint("{INSTALLED-UP}", "{BASE}");
    machine.Install("c1", "{REMOVED-UP}", 0);
    machine.AddPatchConstraint("{REMOVED-UP}", "{BASE}");
    machine.AddPatchConstraint("{RECORDED-ONLY}", "{BASE}");
    Open();
    std::set<std::string> payloads{"stale"};
    EXPECT_TRUE(MIRLQueryUtilities::GetAllInstalledPayloadsThatUpgradePackage(session, "{BASE}", payloads));
    EXPECT_EQ(payloads, std::set<std::string>{"{INSTALLED-UP}"});
    EXPECT_TRUE(MIRLQueryUtilities::GetInstalledPatches(session, "{BASE}", payloads));
    EXPECT_EQ(payloads, (std::set<std::string>{"{INSTALLED-UP}", "{RECORDED-ONLY}", "{REMOVED-UP}"}));
    // Finding no patch is answered with false here, unlike the upgrade map, and the set is emptied
    // all the same.
    EXPECT_FALSE(MIRLQueryUtilities::GetInstalledPatches(session, "{NOBODY}", payloads));
    EXPECT_TRUE(payloads.empty());
}

TEST_F(QueryUtilitiesTest, ReverseConstraintQueryChecksItsArguments) {
    machine.AddPatchConstraint("{P}", "{B}");
    Open();
    const char** list = nullptr;
    EXPECT_EQ(mirlGetPayloadConstraintReverse(nullptr, "{B}", 1, &list), mirlErrBadArgument);
    EXPECT_EQ(mirlGetPayloadConstraintReverse(session, nullptr, 1, &list), mirlErrBadArgument);
    EXPECT_EQ(mirlGetPayloadConstraintReverse(session, "{B}", 3, &list), mirlErrBadArgument);
    EXPECT_EQ(mirlGetPayloadConstraintReverse(session, "{B}", -1, &list), mirlErrBadArgument);
    // 0 is a valid argument but matches nothing, since the constraint was recorded as the kind
    // that 1 asks for; 3 and -1 are rejected before any search.
    EXPECT_EQ(mirlGetPayloadConstraintReverse(session, "{B}", 0, &list), mirlErrNotFound);
    ASSERT_EQ(mirlGetPayloadConstraintReverse(session, "{B}", 1, &list), mirlOK);
    EXPECT_STREQ(list[0], "{P}");
    // The list ends with a null pointer and carries no count, so readers must stop there.
    EXPECT_EQ(list[1], nullptr);
}

}  // namespace
