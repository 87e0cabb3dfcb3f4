// The markup bounds every reader keeps: a file at a bound reads exactly as the same file without
// the extra markup; one past it is refused by every reader, with one log line naming the file,
// the bound and the line. The project's own files stay far inside them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "PayloadXmlTestFiles.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "Platform/XMLMarkupLimits.h"
#include "XMLParserNative.h"

using payloadxmltest::Fixture;
using payloadxmltest::ProxyText;

namespace {

// The four readers' outputs as one comparable text.
std::string ReadAll(const std::string& path, bool* proxyRead, bool* setupRead, bool* stringsRead) {
    XMLParserNative reader(path);
    PayloadProxy::DataStore proxy;
    *proxyRead = reader.FetchProxyData(proxy);
    PayloadsManagerSetup::DataStore setup;
    *setupRead = reader.FetchSetupXMLData(setup);
    std::map<std::string, std::string> strings;
    std::string language = "en_US";
    *stringsRead = reader.FetchLanguageStrings(strings, language);
    std::string all = proxy.orvexCode + "|" + proxy.productVersion + "|" + proxy.productName + "|" + proxy.family +
                      "|" + proxy.satisfiesProductName + "|" + proxy.totalSize + "|" + setup.driverCode;
    for (const auto& entry : strings) all += "|" + entry.first + "=" + entry.second;
    return all;
}

std::string Attributes(std::size_t count, const std::string& name = "a", const std::string& value = "v") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += " " + name + std::to_string(i) + "=\"" + value + "\"";
    return text;
}

// One document that every reader takes (a proxy file, a suite description and a string file at
// once), with markup added at the two places the bounds look at.
std::string Document(const std::string& doctype, const std::string& rootAttributes, const std::string& inner) {
    ProxyText proxy;
    proxy.prologue = "<?xml version=\"1.0\"?>\n" + doctype;
    proxy.rest = "<Driver><OrvexCode>{D0000000-0000-4000-8000-00000000000D}</OrvexCode></Driver>\n" + inner;
    std::string text = proxy.Text();
    text.replace(text.find("<PayloadInfo>"), 13, "<PayloadInfo" + rootAttributes + ">");
    return text;
}

class MarkupBounds : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(dir / "root");
        QLM_Logger_Start(true);
    }
    void TearDown() override { QLM_Logger_End(); }

    std::string Log() const { return testsupport::ReadFile(dir / "root/tmp/qlm.log"); }

    testsupport::TempDir dir;
};

struct BoundCase {
    const char* what;
    std::string doctype;           // at the bound: the same before and past it
    std::string rootAttributes;    // at the bound
    std::string inner;             // at the bound
    std::string pastDoctype;       // past the bound
    std::string pastRootAttributes;
    std::string pastInner;
    std::string logLine;           // after "XML reader: <path> "
};

std::vector<BoundCase> Cases() {
    const std::size_t kAttributes = Platform::XMLMarkupLimits::kMaxAttributesPerElement;
    const std::size_t kNamespaces = Platform::XMLMarkupLimits::kMaxNamespaceDeclarations;
    // Namespaces spread over nested elements: no element passes its own bound.
    auto nested = [](std::size_t perLevel, std::size_t levels, std::size_t extra) {
        std::string open;
        std::string close;
        for (std::size_t level = 0; level < levels; ++level) {
            std::size_t count = perLevel + (level == 0 ? extra : 0);
            open += "<Level" + Attributes(count, "xmlns:l" + std::to_string(level) + "_", "urn:x") + ">\n";
            close = "</Level>\n" + close;
        }
        return open + close;
    };
    const std::string plistDoctype =
        "<!DOCTYPE PayloadInfo PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    return {
        {"attributes of the root", "", Attributes(kAttributes), "", "", Attributes(kAttributes + 1), "",
         "has an element with more than 256 attributes (line 3); not read"},
        {"namespace declarations count as attributes", "", Attributes(kAttributes - 1) + " xmlns:n=\"urn:n\"", "",
         "", Attributes(kAttributes) + " xmlns:n=\"urn:n\"", "",
         "has an element with more than 256 attributes (line 3); not read"},
        {"namespaces over the whole file", "", "", nested(kNamespaces / 4, 4, 0), "", "", nested(kNamespaces / 4, 4, 1),
         "declares more than 256 namespaces (line 10); not read"},
        {"a document type line with identifiers, and one with a declaration", plistDoctype, "", "",
         "<!DOCTYPE PayloadInfo [\n<!ATTLIST Unused d CDATA \"v\">\n]>\n", "", "",
         "has markup declarations in its document type (line 2); not read"},
    };
}

}  // namespace

TEST_F(MarkupBounds, AtTheBoundEveryReaderReadsAsBeforePastItEveryReaderRefuses) {
    const std::string plainPath = dir / "plain.xml";
    testsupport::WriteFile(plainPath, Document("", "", ""));
    bool proxyRead = false, setupRead = false, stringsRead = false;
    const std::string plain = ReadAll(plainPath, &proxyRead, &setupRead, &stringsRead);
    ASSERT_TRUE(proxyRead && setupRead);
    ASSERT_NE(plain.find("{D0000000-0000-4000-8000-00000000000D}|2.0.1|Suite|"), std::string::npos) << plain;

    for (const BoundCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string atPath = dir / "at.xml";
        testsupport::WriteFile(atPath, Document(c.doctype, c.rootAttributes, c.inner));
        EXPECT_EQ(ReadAll(atPath, &proxyRead, &setupRead, &stringsRead), plain);
        EXPECT_TRUE(proxyRead && setupRead);

        const std::string pastPath = dir / "past.xml";
        testsupport::WriteFile(pastPath, Document(c.pastDoctype, c.pastRootAttributes, c.pastInner));
        EXPECT_EQ(ReadAll(pastPath, &proxyRead, &setupRead, &stringsRead), "||||||");
        EXPECT_FALSE(proxyRead || setupRead || stringsRead);
        Deployment::DataStore deployment;
        EXPECT_FALSE(XMLParserNative(pastPath).FetchDeploymentData(deployment));

        const std::string log = Log();
        EXPECT_EQ(log.find("XML reader: " + atPath + " "), std::string::npos) << log;
        EXPECT_NE(log.find("QLM: _info_: XML reader: " + pastPath + " " + c.logLine), std::string::npos) << log;
    }
}

// The string file goes through the same reader: a string at the bound keeps its text, one past it
// leaves the file unread (the caller then has no strings from it, as with any unreadable file).
TEST_F(MarkupBounds, StringFileAtTheBoundReadsPastItIsRefused) {
    const std::size_t kExtra = Platform::XMLMarkupLimits::kMaxAttributesPerElement - 1;  // beside "stringID"
    for (std::size_t extra : {kExtra, kExtra + 1}) {
        const std::string path = dir / ("main-" + std::to_string(extra) + ".xml");
        testsupport::WriteFile(path, "<Localization>\n<String stringID=\"s\"" + Attributes(extra) +
                                         "><en_US>text</en_US></String>\n</Localization>\n");
        std::map<std::string, std::string> strings;
        std::string language = "en_US";
        const bool read = XMLParserNative(path).FetchLanguageStrings(strings, language);
        const bool refused = Log().find("XML reader: " + path + " has an element with more than 256 attributes (line 2)") !=
                             std::string::npos;
        if (extra == kExtra) {
            EXPECT_TRUE(read);
            EXPECT_EQ(strings, (std::map<std::string, std::string>{{"s", "text"}}));
            EXPECT_FALSE(refused);
        } else {
            EXPECT_FALSE(read);
            EXPECT_TRUE(strings.empty());
            EXPECT_TRUE(refused) << Log();
        }
    }
}

// What the scan passes over and what it counts, as the library reads it in either mode, and what
// it refuses because the library would read it otherwise.
TEST(MarkupLimitsCheck, ReadsTheTextAsTheLibraryDoes) {
    namespace Limits = Platform::XMLMarkupLimits;
    const std::string over = Attributes(Limits::kMaxAttributesPerElement + 1);
    const std::string overWithMarks = Attributes(Limits::kMaxAttributesPerElement + 1, "a", "x > y");
    const std::string longName(Limits::kMaxNameBytes + 1, 'n');
    const std::string plist = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    struct Case {
        const char* what;
        std::string text;
        Limits::Verdict verdict;
        std::size_t line;
    } cases[] = {
        {"in a comment", "<r>\n<!--<e" + over + ">-->\n</r>", Limits::kWithinLimits, 0},
        {"in character data", "<r><![CDATA[<e" + over + ">]]></r>", Limits::kWithinLimits, 0},
        {"in a processing instruction", "<?pi <e" + over + "> ?><r/>", Limits::kWithinLimits, 0},
        {"in text, with no tag", "<r>" + over + "</r>", Limits::kWithinLimits, 0},
        {"spread over two elements", "<r" + Attributes(200) + "><e" + Attributes(200) + "/></r>",
         Limits::kWithinLimits, 0},
        {"values holding \">\"", "<r>\n\n<e" + overWithMarks + "/></r>", Limits::kTooManyAttributes, 3},
        {"single quotes, no blanks", "<e" + std::string(300, ' ') + [] {
             std::string t;
             for (int i = 0; i < 257; ++i) t += "b" + std::to_string(i) + "='v'";
             return t;
         }() + "/>", Limits::kTooManyAttributes, 1},
        // The library reads to the end of the text from each opening never closed.
        {"an unclosed comment", "<r>\n<!-- <e" + over + ">", Limits::kUnclosedConstruct, 2},
        {"unclosed processing instructions", "<r>\n<?a <?a <?a", Limits::kUnclosedConstruct, 2},
        {"an unclosed character data section", "<r><![CDATA[ <e/>", Limits::kUnclosedConstruct, 1},
        {"an unclosed value ends at the next tag", "<a b=\"open\n<e" + over + ">", Limits::kTooManyAttributes, 2},
        {"a default namespace and prefixed ones", "<r xmlns=\"u\"" + Attributes(256, "xmlns:p") + "/>",
         Limits::kTooManyAttributes, 1},
        // The library ends a comment at "-->" no earlier than the scan; where it reads on, the scan counts.
        {"a comment the library reads past \"--->\"", "<r><!-- a---> <e" + over + "/> --></r>",
         Limits::kTooManyAttributes, 1},
        {"a declaration, a byte-order mark and a property list's document type",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + plist + "\n<plist/>", Limits::kWithinLimits, 0},
        {"a document type with a system identifier only", "<!DOCTYPE r SYSTEM 'r.dtd' ><r/>", Limits::kWithinLimits, 0},
        // Without a target the library reads on after "<?" as markup, in either mode.
        {"a processing instruction without a target", "<r>\n<? <e" + over + "/> ?></r>",
         Limits::kMalformedInstruction, 2},
        {"a processing instruction whose target is too long", "<r><?" + longName + " <e" + over + "/> ?></r>",
         Limits::kMalformedInstruction, 1},
        // The library ends a broken XML declaration at its first ">".
        {"an XML declaration ended by a tag", "<?xml version=\"1.0\" <e" + over + "/> ?><r/>",
         Limits::kMalformedDeclaration, 1},
        {"an internal subset", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]><r/>",
         Limits::kDocumentTypeDeclarations, 2},
        {"an internal subset after identifiers", plist.substr(0, plist.size() - 1) + " [<!ATTLIST a i ID #IMPLIED>]><r/>",
         Limits::kDocumentTypeDeclarations, 1},
        {"an internal subset without blanks", "<!DOCTYPE r[]><r/>", Limits::kDocumentTypeDeclarations, 1},
        // The library steps over what it cannot read there and may read a subset after it.
        {"a document type with text before its subset", "<!DOCTYPE r x[<!ENTITY e \"x\">]><r/>",
         Limits::kMalformedDocumentType, 1},
        {"a public identifier with a character it may not hold", "<!DOCTYPE r PUBLIC \"a[b\" \"c\"><r/>",
         Limits::kMalformedDocumentType, 1},
        {"a system identifier too long", "<!DOCTYPE r SYSTEM \"" + std::string(Limits::kMaxLiteralBytes + 1, 'u') +
         "\"><r/>", Limits::kMalformedDocumentType, 1},
        {"a document type in the content", "<r><!DOCTYPE r [<!ENTITY e \"x\">]></r>", Limits::kDocumentTypeDeclarations, 1},
    };
    for (const Case& c : cases) {
        std::size_t line = 0;
        EXPECT_EQ(Limits::Check(c.text, &line), c.verdict) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
    }
}

// The files the program ships and reads, and the reader's own fixtures, keep far inside the bounds.
TEST(MarkupLimitsCheck, ShippedFilesAreWithinTheBounds) {
    const std::string sample = std::string(QUARNIX_SOURCE_DIR) + "/resources/sample/";
    for (const std::string& path :
         {sample + "setup.xml", sample + "resources/main.xml", sample + "extensions/SuiteFix/SuiteFix.proxy.xml",
          sample + "extensions/ViewerFix/ViewerFix.proxy.xml", Fixture("full.proxy.xml"), Fixture("minimal.proxy.xml"),
          Fixture("setup.xml"), Fixture("main.xml")}) {
        std::size_t line = 0;
        EXPECT_EQ(Platform::XMLMarkupLimits::Check(testsupport::ReadFile(path), &line), Platform::XMLMarkupLimits::kWithinLimits) << path;
    }
}
