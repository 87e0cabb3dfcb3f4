/*
 * Checks how PayloadProxy::DataStore::Load turns a proxy XML file into the fields of a record, and
 * which files it refuses. Tests load a fixture file, or assemble a text with ProxyText and pass it
 * through a temporary file. A required item that is missing or repeated makes Load return false,
 * while an optional one just leaves its field empty. Load adds to the record it is given, so the
 * table-driven tests use a new record for each case. The logging tests also point the logger at a
 * temporary root and search the log it writes there.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "PayloadProxy.h"
#include "PayloadXmlTestFiles.h"
#include "QLMLogger.h"
#include "TestSupport.h"

using payloadxmltest::Fixture;
using payloadxmltest::ProxyText;

namespace {

// Load takes a path, so the text goes through a file whose directory object lives until Load has
// returned. The result is Load's own, and the record keeps whatever was filled before a failure.
bool LoadText(const std::string& text, PayloadProxy::DataStore& record) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "p.proxy.xml", text);
    return record.Load(FileSystemPath(dir / "p.proxy.xml"));
}

}  // namespace

TEST(ProxyReader, FullProxyFillsEveryField) {
    PayloadProxy::DataStore record;
    ASSERT_TRUE(record.Load(FileSystemPath(Fixture("full.proxy.xml"))));
    EXPECT_EQ(record.orvexCode, "{A1B2C3D4-0000-4000-8000-000000000001}");
    EXPECT_EQ(record.productVersion, "10.0.1");
    EXPECT_EQ(record.productName, "Photo");
    EXPECT_EQ(record.family, "Photo");
    EXPECT_EQ(record.satisfiesProductName, "Orvex Photo Extended");  // nested text included
    EXPECT_EQ(record.extendsType, "patch");
    EXPECT_EQ(record.parentOrvexCode, "{B0000000-0000-4000-8000-00000000000B}");
    EXPECT_EQ(record.parentProductName, "Orvex Photo");
    EXPECT_EQ(record.upgrades, (std::vector<std::string>{"{C0000000-0000-4000-8000-000000000001}",
                                                          "{C0000000-0000-4000-8000-000000000002}",
                                                          "{C0000000-0000-4000-8000-000000000003}"}));
    // The size is kept as the text of the element, not as a number.
    EXPECT_EQ(record.totalSize, "104857600");
    // Only the first OSX list counts; a Process without "blocking" is left out.
    ASSERT_EQ(record.conProcesses.size(), 3u);
    EXPECT_EQ(record.conProcesses[0].processName, "Orvex Photo");
    EXPECT_EQ(record.conProcesses[0].blocking, "1");
    EXPECT_EQ(record.conProcesses[1].processName, "Orvex Bridge");
    EXPECT_EQ(record.conProcesses[1].blocking, "0");
    // The ".*" comes through unchanged: the reader stores the name as written and does not
    // interpret it.
    EXPECT_EQ(record.conProcesses[2].processName, "Orvex Viewer.*");
    // An empty blocking value is not the same as a missing attribute: this process is listed with
    // "", one without the attribute is not listed.
    EXPECT_EQ(record.conProcesses[2].blocking, "");
}

// Empty strings and empty lists are the only sign that an optional part was absent, since Load
// returns true either way.
TEST(ProxyReader, MinimalProxyLeavesOptionalFieldsEmpty) {
    PayloadProxy::DataStore record;
    ASSERT_TRUE(record.Load(FileSystemPath(Fixture("minimal.proxy.xml"))));
    EXPECT_EQ(record.productName, "Suite");
    EXPECT_EQ(record.satisfiesProductName, "Orvex Suite");
    EXPECT_EQ(record.extendsType, "");
    EXPECT_EQ(record.parentOrvexCode, "");
    EXPECT_EQ(record.parentProductName, "");
    EXPECT_TRUE(record.upgrades.empty());
    EXPECT_EQ(record.totalSize, "");
    EXPECT_TRUE(record.conProcesses.empty());
}

// The name ends at the first place where an underscore is followed directly by the product
// version. For "A_B_2.0_C_2.0" with version 2.0 the search is for "_2.0", found at index 3, which
// leaves "A_B". "Photo_9.0" and "Photo 10.0.1" contain no such match and stay whole, and "_2.0"
// matches at index 0, so the name becomes empty and the file still loads.
TEST(ProxyReader, ProductNameIsCutAtUnderscoreAndVersion) {
    struct Case {
        const char* name;
        const char* version;
        const char* expected;
    } cases[] = {
        {"Photo_10.0.1", "10.0.1", "Photo"},
        {"Photo_10.0.1_Mac", "10.0.1", "Photo"},
        {"Photo", "10.0.1", "Photo"},
        {"Photo_9.0", "10.0.1", "Photo_9.0"},
        {"Photo 10.0.1", "10.0.1", "Photo 10.0.1"},
        {"A_B_2.0_C_2.0", "2.0", "A_B"},
        {"_2.0", "2.0", ""},
    };
    for (const Case& c : cases) {
        ProxyText text;
        // Version and name are replaced together because the cut depends on both.
        text.version = std::string(R"(<Property name="ProductVersion">)") + c.version + "</Property>";
        text.name = std::string(R"(<Property name="ProductName">)") + c.name + "</Property>";
        PayloadProxy::DataStore record;
        EXPECT_TRUE(LoadText(text.Text(), record)) << c.name;
        EXPECT_EQ(record.productName, c.expected) << c.name;
    }
}

// Loading stops at the first required item that is not there exactly once, and fields filled
// before that point keep their values. The kept values show the order: the code is read first,
// then the version, then the rest. A caller that gets false must therefore not take a filled code
// as proof of a complete record.
TEST(ProxyReader, RequiredItemsMissingOrRepeatedFailTheFile) {
    ProxyText missingCode;
    missingCode.orvexCode = "";
    // A code of nothing but blanks is no code.
    ProxyText emptyCode;
    emptyCode.orvexCode = R"(<Property name="OrvexCode"></Property>)";
    ProxyText blankCode;
    blankCode.orvexCode = "<Property name=\"OrvexCode\"> \t\r\n </Property>";
    ProxyText twoCodes;
    // With two codes neither is taken, not even the first, which is valid by itself.
    twoCodes.orvexCode += R"(<Property name="OrvexCode">{other}</Property>)";
    ProxyText missingVersion;
    missingVersion.version = "";
    ProxyText missingName;
    // The property is still there but under another name, so this also checks that "Name" is not
    // accepted for "ProductName".
    missingName.name = R"(<Property name="Name">Suite_2.0.1</Property>)";
    ProxyText missingFamily;
    missingFamily.family = "";
    ProxyText missingSatisfied;
    missingSatisfied.satisfied = "";
    ProxyText twoFamilies;
    twoFamilies.family += "<Family>Other</Family>";

    struct Case {
        const char* what;
        ProxyText text;
        const char* codeKept;     // what the steps before the stop filled
        const char* versionKept;
    } cases[] = {
        {"missing code", missingCode, "", ""},
        {"empty code", emptyCode, "", ""},
        {"blank code", blankCode, "", ""},
        {"two codes", twoCodes, "", ""},
        {"missing version", missingVersion, "{D0000000-0000-4000-8000-00000000000D}", ""},
        {"missing name", missingName, "{D0000000-0000-4000-8000-00000000000D}", "2.0.1"},
        {"missing family", missingFamily, "{D0000000-0000-4000-8000-00000000000D}", "2.0.1"},
        {"missing satisfied product", missingSatisfied, "{D0000000-0000-4000-8000-00000000000D}", "2.0.1"},
        {"two families", twoFamilies, "{D0000000-0000-4000-8000-00000000000D}", "2.0.1"},
    };
    for (const Case& c : cases) {
        // A record reused across cases would still hold the code of the previous one, and the
        // checks for kept values would prove nothing.
        PayloadProxy::DataStore record;
        EXPECT_FALSE(LoadText(c.text.Text(), record)) << c.what;
        EXPECT_EQ(record.orvexCode, c.codeKept) << c.what;
        EXPECT_EQ(record.productVersion, c.versionKept) << c.what;
    }
}

TEST(ProxyReader, RepeatedOptionalItemsStayEmptyAndTheFileStillLoads) {
    ProxyText text;
    // Two Extends elements make the type, parent code and parent name ambiguous, and two TotalSize
    // elements do the same to the size. The reader picks neither the first nor the last but leaves
    // these fields empty, and unlike a repeated required item this does not fail the file.
    text.rest =
        R"(<Extends type="a"><ParentProductInfo><OrvexCode>{P1}</OrvexCode><ProductName>One</ProductName></ParentProductInfo></Extends>)"
        R"(<Extends type="b"><ParentProductInfo><OrvexCode>{P2}</OrvexCode><ProductName>Two</ProductName></ParentProductInfo></Extends>)"
        "<InstallDestinationMetadata><TotalSize>1</TotalSize><TotalSize>2</TotalSize></InstallDestinationMetadata>";
    PayloadProxy::DataStore record;
    ASSERT_TRUE(LoadText(text.Text(), record));
    EXPECT_EQ(record.extendsType, "");
    EXPECT_EQ(record.parentOrvexCode, "");
    EXPECT_EQ(record.parentProductName, "");
    EXPECT_EQ(record.totalSize, "");
}

TEST(ProxyReader, TextsAreTakenWholeAndEmptyElementsReadAsEmptyText) {
    ProxyText text;
    text.family = "<Family>  Suite\n  Family </Family>";
    // The element is present but empty, which satisfies the requirement; leaving it out altogether
    // fails the file.
    text.satisfied = "<ProductName/>";
    text.rest = "<Upgrades>{U1}</Upgrades><Upgrades></Upgrades>"
                "<ConflictingProcesses><OSX><Process blocking=\"1\"> Orvex &amp; Co </Process></OSX></ConflictingProcesses>";
    PayloadProxy::DataStore record;
    ASSERT_TRUE(LoadText(text.Text(), record));
    // Blanks and line breaks inside these texts are kept, in contrast to the payload code, which
    // loses the blanks around it.
    EXPECT_EQ(record.family, "  Suite\n  Family ");
    EXPECT_EQ(record.satisfiesProductName, "");
    // An empty Upgrades element still adds an entry, so users of the list can meet an empty
    // string.
    EXPECT_EQ(record.upgrades, (std::vector<std::string>{"{U1}", ""}));
    ASSERT_EQ(record.conProcesses.size(), 1u);
    // The entity is decoded, so "&amp;" arrives as "&", and the outer blanks stay.
    EXPECT_EQ(record.conProcesses[0].processName, " Orvex & Co ");
}

TEST(ProxyReader, RecordIsAddedToNotEmptied) {
    PayloadProxy::DataStore record;
    record.upgrades.push_back("{EARLIER}");
    record.conProcesses.resize(1);
    ASSERT_TRUE(record.Load(FileSystemPath(Fixture("full.proxy.xml"))));
    // One earlier entry plus the three of the fixture makes four, in both lists, with the new ones
    // added behind the old.
    EXPECT_EQ(record.upgrades.size(), 4u);
    EXPECT_EQ(record.upgrades.front(), "{EARLIER}");
    EXPECT_EQ(record.conProcesses.size(), 4u);
}

// True does not prove that a file was read: a missing file, or a missing folder above it, gives
// true and leaves the record untouched. A caller has to look at a required field such as the
// version to tell the difference.
TEST(ProxyReader, MissingFileLoadsAsTrueAndFillsNothing) {
    testsupport::TempDir dir;
    PayloadProxy::DataStore record;
    record.orvexCode = "kept";
    EXPECT_TRUE(record.Load(FileSystemPath(dir / "gone.proxy.xml")));
    EXPECT_TRUE(record.Load(FileSystemPath(dir / "no-folder/gone.proxy.xml")));
    EXPECT_EQ(record.orvexCode, "kept");
    EXPECT_EQ(record.productVersion, "");
}

TEST(ProxyReader, LoadLogsThePath) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    QLM_Logger_Start(true);
    PayloadProxy::DataStore record;
    ASSERT_TRUE(record.Load(FileSystemPath(Fixture("minimal.proxy.xml"))));
    QLM_Logger_End();
    std::string log = testsupport::ReadFile(root / "tmp/qlm.log");
    EXPECT_NE(log.find("QLM: _info_: Called PayloadProxy::DataStore::Load with inProxyFilePath " +
                       Fixture("minimal.proxy.xml") + "\n"),
              std::string::npos);
    // This line appears although the minimal fixture has no conflicting processes, so it marks a
    // step of the read and not a find.
    EXPECT_NE(log.find("QLM: _info_:  ---- FOUND THE CONFLICTING PROCESSES\n"), std::string::npos);
}

// The payload code is one GUID in braces; blanks around it, invisible ones too, are not part of it.
TEST(ProxyReader, CodeIsOneGUIDInBracesWithoutTheBlanksAroundIt) {
    const std::string guid = "{D0000000-0000-4000-8000-00000000000D}";
    struct Case {
        const char* what;
        // Character references stand for blanks that would be invisible in this source; the XML
        // parser decodes them before the code is checked.
        std::string text;   // the element's content
        // Accepted codes keep their letter case, so lower-case digits come back in lower case.
        // Taking 36 characters from index 1 of the 38-character GUID strips just the two braces,
        // and that form is refused, as are full-width braces.
        std::string code;   // the code read, "" when the file is refused
    } cases[] = {
        {"the GUID", guid, guid},
        {"lower-case digits", "{d0000000-0000-4000-8000-00000000000d}", "{d0000000-0000-4000-8000-00000000000d}"},
        {"white space around it", " \t\r\n" + guid + "\n ", guid},
        {"invisible blanks around it", "&#xA0;&#x2003;&#x3000;&#x200B;&#xFEFF;" + guid + "&#x85;&#x7F;", guid},
        {"invisible characters only", "&#xA0;&#x2003;&#x3000;&#x200B;&#xFEFF;&#x85;&#x7F;", ""},
        {"a list of two", guid + "," + guid, ""},
        {"a blank inside", "{D0000000-0000-4000-8000 -00000000000D}", ""},
        {"no braces", guid.substr(1, 36), ""},
        {"a digit too many", "{D0000000-0000-4000-8000-00000000000D0}", ""},
        {"not hexadecimal", "{G0000000-0000-4000-8000-00000000000D}", ""},
        {"full-width braces", "&#xFF5B;D0000000-0000-4000-8000-00000000000D&#xFF5D;", ""},
    };
    testsupport::TempDir dir;
    testsupport::UseRoot(dir / "root");
    QLM_Logger_Start(true);
    for (const Case& c : cases) {
        ProxyText text;
        text.orvexCode = "<Property name=\"OrvexCode\">" + c.text + "</Property>";
        const std::string path = dir / "p.proxy.xml";
        testsupport::WriteFile(path, text.Text());
        PayloadProxy::DataStore record;
        const bool read = record.Load(FileSystemPath(path));
        // An empty expected code doubles as the mark of a file that must be refused.
        EXPECT_EQ(read, !c.code.empty()) << c.what;
        EXPECT_EQ(record.orvexCode, c.code) << c.what;
        // The log is read while the logger is still running, so this check needs each line to
        // reach the file before QLM_Logger_End.
        const bool logged = testsupport::ReadFile(dir / "root/tmp/qlm.log")
                                .find("XML reader: " + path + " has a payload code that is no GUID in braces: \"") !=
                            std::string::npos;
        EXPECT_EQ(logged, !read) << c.what;
        QLM_Logger_End();
        // Each case uses the same path, so a refusal logged by an earlier case would match the
        // search for a later one. The logger is stopped, the log removed and the logger started
        // again to give every case an empty log.
        std::remove((dir / "root/tmp/qlm.log").c_str());
        QLM_Logger_Start(true);
    }
    // Ends the logger that the last pass of the loop started again.
    QLM_Logger_End();
}
