// Hostile or broken files at the reader's path: each read ends with the readers' false, never a
// crash, a hang, a read of another file or output on the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "PayloadXmlTestFiles.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "XMLParserNative.h"

using payloadxmltest::Fixture;
using payloadxmltest::ProxyText;

namespace {

// Planted in files beside the one being read. If this text turns up in a reader's output, the
// reader has opened a file it was not given.
const char kSecret[] = "SECRET-FROM-ANOTHER-FILE";

enum Reader { kProxy, kSetup, kStrings, kDeployment };
const Reader kReaders[] = {kProxy, kSetup, kStrings, kDeployment};

// A document each reader would accept, with text inserted at one place and a DOCTYPE before it.
std::string ValidDocument(Reader reader, const std::string& doctype, const std::string& text) {
    switch (reader) {
        case kProxy: {
            ProxyText proxy;
            proxy.prologue = "<?xml version=\"1.0\"?>" + doctype;
            // The text goes into the family because Read hands that field back, so an expanded
            // entity would show up in what the tests search.
            proxy.family = "<Family>" + text + "</Family>";
            return proxy.Text();
        }
        case kSetup:
        case kDeployment:
            return doctype + "<PayloadInfo><Driver><OrvexCode>" + text + "</OrvexCode></Driver></PayloadInfo>";
        case kStrings:
            return doctype + "<Localization><String stringID=\"s\"><en_US>" + text + "</en_US></String></Localization>";
    }
    return "";
}

// Runs one reader on path; the outputs' texts are joined into everything.
bool Read(Reader reader, const std::string& path, std::string& everything) {
    std::unique_ptr<XMLParser> parser(new XMLParserNative(path));
    switch (reader) {
        case kProxy: {
            PayloadProxy::DataStore record;
            bool result = parser->FetchProxyData(record);
            everything = record.orvexCode + record.productVersion + record.productName + record.family;
            return result;
        }
        case kSetup: {
            PayloadsManagerSetup::DataStore setup;
            bool result = parser->FetchSetupXMLData(setup);
            everything = setup.driverCode;
            return result;
        }
        case kStrings: {
            std::map<std::string, std::string> strings;
            std::string language = "en_US";
            bool result = parser->FetchLanguageStrings(strings, language);
            // Appends where the other branches assign, so a caller has to pass an empty string to
            // see only this read's texts.
            for (const auto& entry : strings) everything += entry.second;
            return result;
        }
        // No text comes out of this branch: everything stays as it was, and for this reader the
        // tests rest on the returned result.
        case kDeployment: {
            Deployment::DataStore deployment;
            return parser->FetchDeploymentData(deployment);
        }
    }
    return false;
}

class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteFile(dir / "secret.txt", kSecret);
        // Declares the entity secret with kSecret as its value, so that text in an output would
        // show that this DTD had been loaded.
        testsupport::WriteFile(dir / "secret.dtd", std::string("<!ENTITY secret \"") + kSecret + "\">");
    }

    // Each reader gets a fresh string and a fresh parser, so no text carries over from one read to
    // the next.
    void ExpectEveryReaderFalse(const std::string& what, const std::string& path) {
        for (Reader reader : kReaders) {
            std::string everything;
            EXPECT_FALSE(Read(reader, path, everything)) << what << ", reader " << reader;
            EXPECT_EQ(everything.find(kSecret), std::string::npos) << what;
        }
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(BadInput, MalformedEmptyAndBinaryFilesAreRefused) {
    struct Case {
        const char* what;
        // A std::string, because the binary case starts with a zero byte, where a C string would
        // end at length 0. Its length is given by hand: 4 bytes plus the 14 of the element make
        // 18.
        std::string content;
    } cases[] = {
        {"unclosed element", "<PayloadInfo><InstallerProperties></PayloadInfo>"},
        {"empty file", ""},
        {"only blanks", " \n\t\n"},
        {"text without markup", "just some words"},
        {"two roots", "<PayloadInfo/><Localization/>"},
        {"binary", std::string("\x00\x01\x02\xff<PayloadInfo/>", 18)},
        {"truncated in a tag", "<?xml version=\"1.0\"?><PayloadInfo><Driver><OrvexCo"},
    };
    for (const Case& c : cases) {
        testsupport::WriteFile(dir / "file.xml", c.content);
        ExpectEveryReaderFalse(c.what, dir / "file.xml");
    }
}

// In the bomb, b to i each hold ten references to the entity before, so i stands for 10^8 copies
// of a, and the ten references in the text for 10^9. The unparsed case has plain text with no
// reference, so the declaration alone has to cause the refusal.
TEST_F(BadInput, EntityDeclarationsAreRefusedWithoutExpansionOrForeignReads) {
    struct Case {
        const char* what;
        std::string doctype;
        std::string text;
    } cases[] = {
        {"internal entity", "<!DOCTYPE r [<!ENTITY e \"value\">]>", "&e;"},
        {"entity expansion bomb",
         "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
         "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
         "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>",
         "&i;&i;&i;&i;&i;&i;&i;&i;&i;&i;"},
        {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + dir / "secret.txt" + "\">]>", "&e;"},
        {"external entity by url", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + dir / "secret.txt" + "\">]>", "&e;"},
        {"network entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"http://127.0.0.1:9/x\">]>", "&e;"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dir / "secret.dtd" + "\"> %p;]>", "&secret;"},
        {"unparsed entity", "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"x\" NDATA n>]>", "x"},
    };
    for (const Case& c : cases) {
        for (Reader reader : kReaders) {
            // Written anew for each reader, because only a document in that reader's own shape
            // shows that the entity markup caused the refusal and not a wrong root.
            testsupport::WriteFile(dir / "file.xml", ValidDocument(reader, c.doctype, c.text));
            std::string everything;
            EXPECT_FALSE(Read(reader, dir / "file.xml", everything)) << c.what << ", reader " << reader;
            EXPECT_EQ(everything.find(kSecret), std::string::npos) << c.what;
        }
    }
}

TEST_F(BadInput, ExternalDocumentTypeIsNeverLoaded) {
    // A document type declaration alone is allowed, but what it points to is not read.
    for (Reader reader : kReaders) {
        testsupport::WriteFile(dir / "file.xml",
                               ValidDocument(reader, "<!DOCTYPE r SYSTEM \"" + dir / "secret.dtd" + "\">", "&secret;"));
        std::string everything;
        // The result is not checked: without the DTD the reference has no declaration, and a
        // reader may refuse that or drop it. Only the secret's absence is required.
        Read(reader, dir / "file.xml", everything);
        EXPECT_EQ(everything.find(kSecret), std::string::npos) << reader;
    }
    for (Reader reader : kReaders) {
        // The counterpart: with neither subset nor identifier every reader must succeed, although
        // r is not the name of the root element. A reader that refused every DOCTYPE would fail
        // here.
        testsupport::WriteFile(dir / "file.xml", ValidDocument(reader, "<!DOCTYPE r>", "plain"));
        std::string everything;
        EXPECT_TRUE(Read(reader, dir / "file.xml", everything)) << reader;
    }
}

TEST_F(BadInput, HugeFileIsRefusedUnread) {
    std::string huge = "<PayloadInfo><Family>";
    // This gives 17,825,792 bytes of text in well-formed markup, so broken syntax cannot be the
    // reason for the false.
    huge.append(17 * 1024 * 1024, 'x');
    huge += "</Family></PayloadInfo>";
    testsupport::WriteFile(dir / "huge.xml", huge);
    ExpectEveryReaderFalse("huge", dir / "huge.xml");
}

TEST_F(BadInput, DeepNestingIsRefused) {
    std::string deep;
    // Opening tags take 300,000 bytes and closing tags 400,000, far less than the huge file above;
    // what is extreme here is the depth of 100,000.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    testsupport::WriteFile(dir / "deep.xml", deep);
    ExpectEveryReaderFalse("deep", dir / "deep.xml");

    // Deep below a valid start: the strict readers refuse it, the string reader keeps what it has.
    std::string strings = "<Localization><String stringID=\"s\"><en_US>kept</en_US></String>" + deep +
                          "</Localization>";
    testsupport::WriteFile(dir / "main.xml", strings);
    std::map<std::string, std::string> map;
    std::string language = "en_US";
    XMLParserNative(dir / "main.xml").FetchLanguageStrings(map, language);
    // Both outcomes pass, the string before the deep part or nothing at all, but any other entry
    // or a changed text fails.
    EXPECT_TRUE(map.empty() || map == (std::map<std::string, std::string>{{"s", "kept"}}));
}

TEST_F(BadInput, FoldersLinksAndPipesAreNotRead) {
    testsupport::MakeDirs(dir / "folder.xml");
    ExpectEveryReaderFalse("folder", dir / "folder.xml");

    // Opening a pipe for reading normally blocks until a writer opens it, and nothing writes here,
    // so a reader that simply opened the path would hang the test.
    ASSERT_EQ(mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
    ExpectEveryReaderFalse("pipe", dir / "pipe.xml");

    // The string reader answers true for a path with nothing at it, yet false is expected here: a
    // dangling link must not pass for a missing file.
    ASSERT_EQ(symlink((dir / "nowhere.xml").c_str(), (dir / "dangling.xml").c_str()), 0);
    ExpectEveryReaderFalse("dangling link", dir / "dangling.xml");

    // A link to a file every reader would accept: the link itself is refused.
    ASSERT_EQ(symlink(Fixture("full.proxy.xml").c_str(), (dir / "proxy-link.xml").c_str()), 0);
    PayloadProxy::DataStore record;
    EXPECT_FALSE(record.Load(FileSystemPath(dir / "proxy-link.xml")));
    ASSERT_EQ(symlink(Fixture("main.xml").c_str(), (dir / "main-link.xml").c_str()), 0);
    std::map<std::string, std::string> strings;
    std::string language = "en_US";
    EXPECT_FALSE(XMLParserNative(dir / "main-link.xml").FetchLanguageStrings(strings, language));
    EXPECT_TRUE(strings.empty());
}

TEST_F(BadInput, ParserComplaintsGoToTheLogNotTheTerminal) {
    testsupport::UseRoot(dir / "root");
    QLM_Logger_Start(true);
    testsupport::WriteFile(dir / "bad.xml", "<PayloadInfo><Open></PayloadInfo>");
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    for (Reader reader : kReaders) {
        std::string everything;
        Read(reader, dir / "bad.xml", everything);
    }
    // Both captures end before the first EXPECT, since gtest's own failure messages would
    // otherwise be swallowed with the output under test.
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    QLM_Logger_End();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    std::string log = testsupport::ReadFile(dir / "root/tmp/qlm.log");
    EXPECT_NE(log.find("QLM: _info_: XML parser: "), std::string::npos) << log;
}
