/*
 * Loads small suite descriptions through PayloadsManagerSetup::DataStore::Load and checks the
 * driver code, the critical and optional code lists and the map from code to display text. One
 * test reads the stored fixture; the others write their own text or leave the file out. False
 * stands for malformed XML here, while a missing file and a foreign root element both answer true,
 * so only the fields tell whether something was found.
 */
#include <gtest/gtest.h>

#include "PayloadXmlTestFiles.h"
#include "PayloadsManagerSetup.h"
#include "TestSupport.h"

using payloadxmltest::Fixture;

namespace {

// Load takes a path, so each text goes through a setup.xml in a temporary folder of its own.
bool LoadText(const std::string& text, PayloadsManagerSetup::DataStore& record) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "setup.xml", text);
    return record.Load(FileSystemPath(dir / "setup.xml"));
}

}  // namespace

TEST(SuiteDescription, DriverCriticalOptionalAndDisplayValues) {
    PayloadsManagerSetup::DataStore setup;
    ASSERT_TRUE(setup.Load(FileSystemPath(Fixture("setup.xml"))));
    EXPECT_EQ(setup.driverCode, "{D0000000-0000-4000-8000-00000000000D}");
    EXPECT_EQ(setup.criticalCodes, (std::vector<std::string>{"{A1B2C3D4-0000-4000-8000-000000000001}",
                                                             "{E0000000-0000-4000-8000-00000000000E}",
                                                             "{F0000000-0000-4000-8000-00000000000F}"}));
    // The code ending in 1 is in the critical list too: being critical does not take it out of
    // this one.
    EXPECT_EQ(setup.optionalCodes, (std::vector<std::string>{"{A1B2C3D4-0000-4000-8000-000000000001}",
                                                             "{90000000-0000-4000-8000-000000000009}"}));
    // The first value seen for a code stays ("none" from Critical beats Optional's); codes without
    // "display" and codes of a second Critical element are not in the map.
    std::map<std::string, std::string> expected = {
        {"{D0000000-0000-4000-8000-00000000000D}", "Suite Update"},
        {"{A1B2C3D4-0000-4000-8000-000000000001}", "none"},
        {"{90000000-0000-4000-8000-000000000009}", "Fonts"},
    };
    EXPECT_EQ(setup.displayMap, expected);
}

TEST(SuiteDescription, TwoDriversLeaveTheDriverEmptyAndOnlyTheFirstShows) {
    PayloadsManagerSetup::DataStore setup;
    ASSERT_TRUE(LoadText("<PayloadInfo><Driver><OrvexCode display=\"One\">{1}</OrvexCode></Driver>"
                         "<Driver><OrvexCode display=\"Two\">{2}</OrvexCode></Driver></PayloadInfo>",
                         setup));
    // With two drivers neither code is chosen, yet {1} keeps its display text, so the map can hold
    // a code that no other field names.
    EXPECT_EQ(setup.driverCode, "");
    EXPECT_EQ(setup.displayMap, (std::map<std::string, std::string>{{"{1}", "One"}}));
}

TEST(SuiteDescription, ParsedFileAnswersTrueWhateverItHolds) {
    PayloadsManagerSetup::DataStore setup;
    ASSERT_TRUE(LoadText("<Other><Driver/></Other>", setup));
    EXPECT_EQ(setup.driverCode, "");
    EXPECT_TRUE(setup.criticalCodes.empty());
    EXPECT_TRUE(setup.optionalCodes.empty());
    EXPECT_TRUE(setup.displayMap.empty());
}

TEST(SuiteDescription, MalformedFileAnswersFalse) {
    PayloadsManagerSetup::DataStore setup;
    EXPECT_FALSE(LoadText("<PayloadInfo><Driver><OrvexCode>{1}</Driver></PayloadInfo>", setup));
    EXPECT_FALSE(LoadText("<PayloadInfo><Critical><OrvexCode>{1}</OrvexCode></Critical>", setup));
    // One record served both loads. The second text is cut off only after a complete Critical
    // element, so {1} must not stay behind from the part that could be read.
    EXPECT_EQ(setup.driverCode, "");
    EXPECT_TRUE(setup.criticalCodes.empty());
}

TEST(SuiteDescription, MissingFileAnswersTrueAndFillsNothing) {
    testsupport::TempDir dir;
    PayloadsManagerSetup::DataStore setup;
    setup.driverCode = "kept";
    EXPECT_TRUE(setup.Load(FileSystemPath(dir / "setup.xml")));
    // The value set beforehand shows that a missing file does not clear the record either.
    EXPECT_EQ(setup.driverCode, "kept");
}
