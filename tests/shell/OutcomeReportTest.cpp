// The outcome reports of the update-manager link (to the update manager, or as a panel) and the
// bundle's string table they take their texts from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CFStringUtilities.h"
#include "Platform/BundleStrings.h"
#include "TestSupport.h"
#include "ZUVVantrelWrapper.h"

namespace {

// Checks which outcome reports go to the update manager and which become panels, along with the
// string table that supplies their texts. The fixture clears the client path and points the report
// file into a temporary root, so a test acts as the update manager's child just by setting
// VANTREL_CLIENT_APP_PATH. Reports are then read back from the file, while panels are read from
// standard error. The BundleStrings tests need no fixture, because they call the parser and the
// formatter directly.
class OutcomeReport : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(mRoot.path());
        unsetenv("VANTREL_CLIENT_APP_PATH");
        setenv("VANTREL_REPORT_FILE", ReportPath().c_str(), 1);
    }
    std::string ReportPath() const { return mRoot / "report.jsonl"; }
    std::string Reports() const {
        // A report file that cannot be read counts as no reports, so a test can compare with the
        // empty string.
        try {
            return testsupport::ReadFile(ReportPath());
        } catch (...) {
            return std::string();
        }
    }
    testsupport::TempDir mRoot;
};

}  // namespace

// Both up-to-date reports send result 0 with a null message and drop their argument. A failure
// sends 4 with the caller's text, and the other two send 2 with a localized text. An empty format
// has no placeholder to fill, so "busy" does not show up in the last line.
TEST_F(OutcomeReport, UnderTheUpdateManagerEachReportSendsItsCode) {
    setenv("VANTREL_CLIENT_APP_PATH", "/Applications/Updater.app", 1);
    ZUVVantrelWrapper::reportUpToDate(UTF8StdStringToNSString("ignored"));
    ZUVVantrelWrapper::reportAlreadyUpToDate(UTF8StdStringToNSString("ignored"));
    ZUVVantrelWrapper::reportUpdateFailed(UTF8StdStringToNSString("disk \"full\""));
    ZUVVantrelWrapper::reportUpdateCancelled();
    ZUVVantrelWrapper::reportUpdateFailedTryAgain(UTF8StdStringToNSString("busy"));
    // The test program has no bundle strings: the localized texts are empty.
    EXPECT_EQ(Reports(),
              "{\"result\":0,\"message\":null}\n"
              "{\"result\":0,\"message\":null}\n"
              "{\"result\":4,\"message\":\"disk \\\"full\\\"\"}\n"
              "{\"result\":2,\"message\":\"\"}\n"
              "{\"result\":2,\"message\":\"\"}\n");
}

TEST_F(OutcomeReport, StartedByHandEachReportIsAPanelAndNothingIsSent) {
    testing::internal::CaptureStderr();
    ZUVVantrelWrapper::reportUpToDate(UTF8StdStringToNSString("All patches are installed."));
    ZUVVantrelWrapper::reportUpdateFailed(UTF8StdStringToNSString("detail"));
    ZUVVantrelWrapper::reportUpdateCancelled();
    ZUVVantrelWrapper::reportUpdateFailedTryAgain(UTF8StdStringToNSString("detail"));
    std::string panels = testing::internal::GetCapturedStderr();
    // Title and button labels come from the string table and are empty here. The up-to-date text
    // is the caller's own and still appears, while both "detail" arguments are missing from the
    // critical panels.
    EXPECT_EQ(panels,
              "Quarnix panel: : All patches are installed. []\n"
              "Quarnix critical panel: :  []\n"
              "Quarnix critical panel: :  []\n"
              "Quarnix critical panel: :  []\n");
    EXPECT_EQ(Reports(), "");
}

TEST(BundleStrings, StringsFileEntriesCommentsAndEscapes) {
    // Entries inside comments are ignored and a repeated key keeps its last value. Parsing stops
    // at the first malformed entry but keeps what came before it: "Broken" ends the table, so
    // "After" is absent.
    std::map<std::string, std::string> table = Platform::ParseStringsFile(
        "/* comment \"x\" = \"y\"; */\n"
        "\"Plain\" = \"Text\";\n"
        "// line comment\n"
        "\"Escaped \\\"key\\\"\"=\"a\\\\b\\nc\";\n"
        "\"Later\" = \"first\"; \"Later\" = \"wins\";\n"
        "\"Broken\" = missing quotes;\n"
        "\"After\" = \"never read\";\n");
    std::map<std::string, std::string> expected = {
        {"Plain", "Text"}, {"Escaped \"key\"", "a\\b\nc"}, {"Later", "wins"}};
    EXPECT_EQ(table, expected);
    EXPECT_TRUE(Platform::ParseStringsFile("").empty());
    EXPECT_TRUE(Platform::ParseStringsFile("/* unclosed \"a\" = \"b\";").empty());
}

TEST(BundleStrings, TheShippedTableHoldsEveryTextTheProgramAsksFor) {
    std::map<std::string, std::string> table = Platform::ParseStringsFile(
        testsupport::ReadFile(std::string(QUARNIX_SOURCE_DIR) + "/resources/bundle/Resources/Localizable.strings"));
    for (const char* key : {"UpToDate Title", "Finish", "Installing the patch title", "Update failed message",
                            "Update cancelled title", "Update cancelled message", "ZUV_reportUpdateFailedTryAgain",
                            "ConfirmationTitle", "CancelButtonLabel", "WaitAndQuitLabel", "WaitAndQuitMessage"}) {
        // Indexing inserts an empty string for an absent key, so a missing entry fails just like
        // an empty one.
        EXPECT_FALSE(table[key].empty()) << key;
    }
}

TEST(BundleStrings, DetailFillsTheFirstPlaceholderOnly) {
    struct Case {
        const char* format;
        const char* detail;
        const char* expected;
    } cases[] = {
        {"Failed: %@", "disk", "Failed: disk"},
        {"%s then %@", "x", "x then %@"},
        {"%@ %@", "a%@", "a%@ %@"},
        {"no placeholder %d", "x", "no placeholder %d"},
        {"", "x", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Platform::FormatWithDetail(c.format, c.detail), c.expected) << c.format;
}
