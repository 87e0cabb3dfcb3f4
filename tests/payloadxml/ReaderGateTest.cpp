// What another user or a patch folder may write in XML, through every reader, the property-list
// reader included: a document type that declares markup, texts in encodings that hide their markup
// from a look at the raw bytes, and what the recovering reader of the string file would read as
// markup where the text shows none. Each is refused before the library parses it, with one line in
// the log that names it, or read exactly as its UTF-8 form is; the library's messages on one file
// are a few lines at most.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../bench/XMLBenchFiles.h"
#include "PayloadXmlTestFiles.h"
#include "Platform/PropertyList.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "XMLParserNative.h"

using payloadxmltest::ProxyText;

namespace {

enum Reader { kProxy, kSetup, kStrings, kDeployment, kPropertyList };
const Reader kReaders[] = {kProxy, kSetup, kStrings, kDeployment, kPropertyList};
const char* const kReaderNames[] = {"proxy", "setup", "strings", "deployment", "property list"};

// A document the reader takes, its text value holding text, extra markup inside its root element.
std::string Document(Reader reader, const std::string& prologue, const std::string& text, const std::string& extra) {
    switch (reader) {
        case kProxy: {
            ProxyText proxy;
            proxy.prologue = prologue;
            proxy.family = "<Family>" + text + "</Family>";
            proxy.rest = extra;
            return proxy.Text();
        }
        case kSetup:
        case kDeployment:
            return prologue + "\n<PayloadInfo><Driver><OrvexCode>" + text + "</OrvexCode></Driver>\n" + extra +
                   "</PayloadInfo>\n";
        case kStrings:
            return prologue + "\n<Localization><String stringID=\"s\"><en_US>" + text + "</en_US></String>\n" + extra +
                   "</Localization>\n";
        case kPropertyList:
            return prologue + "\n<plist version=\"1.0\"><dict><key>k</key><string>" + text + "</string>\n" + extra +
                   "</dict></plist>\n";
    }
    return "";
}

// The line (from 1) on which extra begins in the document.
std::size_t LineOfExtra(Reader reader, const std::string& prologue, const std::string& extra) {
    const std::string document = Document(reader, prologue, "t", extra);
    return 1 + std::count(document.begin(), document.begin() + document.find(extra), '\n');
}

// Runs one reader on the file; what it read is joined into *everything.
bool Read(Reader reader, const std::string& path, std::string* everything) {
    XMLParserNative parser(path);
    switch (reader) {
        case kProxy: {
            PayloadProxy::DataStore record;
            const bool result = parser.FetchProxyData(record);
            *everything = record.orvexCode + "|" + record.family;
            return result;
        }
        case kSetup: {
            PayloadsManagerSetup::DataStore setup;
            const bool result = parser.FetchSetupXMLData(setup);
            *everything = setup.driverCode;
            return result;
        }
        case kStrings: {
            std::map<std::string, std::string> strings;
            std::string language = "en_US";
            const bool result = parser.FetchLanguageStrings(strings, language);
            for (const auto& entry : strings) *everything += entry.first + "=" + entry.second + "|";
            return result;
        }
        case kDeployment: {
            Deployment::DataStore deployment;
            return parser.FetchDeploymentData(deployment);
        }
        case kPropertyList: {
            Platform::PropertyList list;
            const bool result = Platform::ParsePropertyListXML(testsupport::ReadFile(path), list);
            if (const Platform::PropertyList* value = list.Find("k")) *everything = value->StringValue();
            return result;
        }
    }
    return false;
}

std::string Attributes(std::size_t count, const std::string& name = "a", const std::string& value = "v") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += " " + name + std::to_string(i) + "=\"" + value + "\"";
    return text;
}

std::string Repeated(const std::string& text, std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += text;
    return all;
}

// The C library's conversion of utf8 into encoding, as the benchmark writes its files.
std::string Encoded(const std::string& utf8, const char* encoding) {
    std::string out = bench::Encoded(utf8, encoding);
    EXPECT_FALSE(out.empty()) << encoding;
    return out;
}

class ReaderGate : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(dir / "root");
        QLM_Logger_Start(true);
        XMLParserNative::InitializeLibrary();
    }
    void TearDown() override { QLM_Logger_End(); }

    std::string Log() const { return testsupport::ReadFile(dir / "root/tmp/qlm.log"); }
    std::string NameIn(Reader reader, const std::string& path) const {
        return reader == kPropertyList ? "property list" : path;
    }

    // Every reader refuses the file made of bytes, and the log gains that one line, ending in why.
    void ExpectRefusedByEveryReader(const char* what, const std::function<std::string(Reader)>& bytes,
                                    const std::function<std::string(Reader)>& why) {
        for (Reader reader : kReaders) {
            SCOPED_TRACE(std::string(what) + ", " + kReaderNames[reader]);
            const std::string path = dir / (std::string(what) + "-" + std::to_string(reader) + ".xml");
            testsupport::WriteFile(path, bytes(reader));
            const std::size_t logged = Log().size();
            std::string everything;
            EXPECT_FALSE(Read(reader, path, &everything));
            const std::string added = Log().substr(logged);
            EXPECT_EQ(added.find("QLM: _info_: XML reader: " + NameIn(reader, path) + " " + why(reader) +
                                 "; not read\n"),
                      added.find("QLM: _info_: XML reader: "))
                << added;
            EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
        }
    }

    testsupport::TempDir dir;
};

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

// A document type that declares anything is refused as it stands, whatever it declares: ID
// attributes (whose check filled the log with the square of the file), attribute defaults (each
// element then carrying them all), entities (hiding elements, or expanded where a value is read).
TEST_F(ReaderGate, MarkupDeclarationsAreRefusedBeforeTheLibraryReadsThem) {
    std::string ids;
    for (int i = 0; i < 400; ++i) ids += " i" + std::to_string(i) + " ID #IMPLIED";
    std::string defaults;
    for (int i = 0; i < 255; ++i) defaults += " xmlns:p" + std::to_string(i) + " CDATA \"u" + std::to_string(i) + "\"";
    const std::string hidden = "&#60;a" + Attributes(300, "x", "") + "/&#62;";
    const std::map<std::string, std::pair<std::string, std::string>> cases = {
        {"ids", {"<!ATTLIST a" + ids + ">", "<a/>"}},
        {"defaults", {"<!ATTLIST a" + defaults + ">", Repeated("<a/>", 100)}},
        {"hidden", {"<!ENTITY e \"" + hidden + "\">", "&e;"}},
        {"expanded", {"<!ENTITY e \"" + std::string(1000, 'x') + "\">", Repeated("&e;", 1000)}},
    };
    for (const auto& c : cases) {
        const std::string prologue = std::string(kDeclaration) + "\n<!DOCTYPE r [\n" + c.second.first + "\n]>";
        ExpectRefusedByEveryReader(
            c.first.c_str(), [&](Reader reader) { return Document(reader, prologue, "t", c.second.second); },
            [](Reader) { return std::string("has markup declarations in its document type (line 2)"); });
    }
}

// A document type line with identifiers only, as a property list carries it, reads as before.
TEST_F(ReaderGate, ADocumentTypeLineWithIdentifiersOnlyIsRead) {
    const std::string prologue = std::string(kDeclaration) +
                                 "\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    for (Reader reader : kReaders) {
        SCOPED_TRACE(kReaderNames[reader]);
        const std::string path = dir / ("doctype-" + std::to_string(reader) + ".xml");
        testsupport::WriteFile(path, Document(reader, prologue, "text", ""));
        std::string everything;
        EXPECT_TRUE(Read(reader, path, &everything));
        if (reader != kDeployment) {
            EXPECT_NE(everything.find("text"), std::string::npos) << everything;
        }
    }
    EXPECT_EQ(Log().find("XML reader: "), std::string::npos) << Log();
}

// A scan of the raw bytes looks for "<", ">" and quotes, which other encodings spell otherwise or
// hide: the text is decoded first, or refused when its encoding is one the gate does not take.
TEST_F(ReaderGate, EncodingsThatHideMarkupAreDecodedFirstOrRefused) {
    // U+4E3E ends in the byte of ">" in UTF-16: an element of that name looked closed at once.
    const std::string element = "<\xE4\xB8\xBE" + Attributes(257) + "/>\n";
    const std::string utf16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    ExpectRefusedByEveryReader(
        "utf16", [&](Reader reader) { return testsupport::UTF16(Document(reader, utf16, "t", element), false, true); },
        [&](Reader reader) {
            return "has an element with more than 256 attributes (line " +
                   std::to_string(LineOfExtra(reader, utf16, element)) + ")";
        });
    ExpectRefusedByEveryReader(
        "utf16be", [&](Reader reader) { return testsupport::UTF16(Document(reader, kDeclaration, "t", ""), true, false); },
        [](Reader) { return std::string("is in UTF-16 or UTF-32 without a byte-order mark"); });
    const std::string asciiElement = "<e" + Attributes(257) + "/>\n";
    for (const char* encoding : {"UTF-7", "ISO-2022-JP", "ISO-8859-1"}) {
        const std::string prologue = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>";
        // The declaration in ASCII, as the library looks for it; the rest in the encoding it names.
        ExpectRefusedByEveryReader(
            encoding,
            [&](Reader reader) { return prologue + Encoded(Document(reader, "", "t", asciiElement), encoding); },
            [&](Reader) {
                return std::string("declares the encoding \"") + encoding +
                       "\" (only UTF-8, US-ASCII and UTF-16 with its byte-order mark are read)";
            });
    }
    // EBCDIC has no "<?xml" in ASCII: its bytes are taken for UTF-8, which they are not.
    const std::string ebcdic = "<?xml version=\"1.0\" encoding=\"IBM037\"?>";
    ExpectRefusedByEveryReader(
        "ebcdic", [&](Reader reader) { return Encoded(Document(reader, ebcdic, "t", asciiElement), "IBM037"); },
        [](Reader) { return std::string("is not valid UTF-8"); });
}

// A file in UTF-16 with its byte-order mark, or in UTF-8 with one, reads as its UTF-8 form does:
// CJK text whose UTF-16 bytes are full of "<" and quotes (U+213C, U+4E22) is no markup.
TEST_F(ReaderGate, TextInUTF16OrWithAByteOrderMarkReadsAsItsUTF8Form) {
    const std::string text = "\xE2\x84\xBC" + Repeated("\xE4\xB8\xA2", 600);
    for (Reader reader : kReaders) {
        SCOPED_TRACE(kReaderNames[reader]);
        const std::string plain = dir / "plain.xml";
        testsupport::WriteFile(plain, Document(reader, kDeclaration, text, ""));
        std::string expected;
        ASSERT_TRUE(Read(reader, plain, &expected));
        if (reader != kDeployment) {
            EXPECT_NE(expected.find(text), std::string::npos);
        }
        const std::string utf16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
        const std::string forms[] = {testsupport::UTF16(Document(reader, utf16, text, ""), false, true),
                                     testsupport::UTF16(Document(reader, utf16, text, ""), true, true),
                                     "\xEF\xBB\xBF" + Document(reader, kDeclaration, text, "")};
        for (const std::string& form : forms) {
            const std::string path = dir / "form.xml";
            testsupport::WriteFile(path, form);
            std::string everything;
            EXPECT_TRUE(Read(reader, path, &everything));
            EXPECT_EQ(everything, expected);
        }
    }
    EXPECT_EQ(Log().find("XML reader: "), std::string::npos) << Log();
}

// The string file is read by the recovering parser, which reads on as markup where it finds no
// target after "<?" or meets a character XML does not allow in a comment: such a file is refused,
// not read otherwise than it was scanned.
TEST_F(ReaderGate, TheRecoveringReaderReadsNoMarkupTheScanPassedOver) {
    const std::string hidden = "<String stringID=\"hidden\"" + Attributes(300) + "><en_US>x</en_US></String>";
    const struct {
        const char* what;
        std::string extra;
        std::string why;
    } cases[] = {
        {"pi", "<? " + hidden + " ?>", "has a processing instruction without a target name (line 4)"},
        {"comment", "<!-- \x01 " + hidden + " -->", "holds a character XML does not allow (line 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "main.xml";
        testsupport::WriteFile(path, Document(kStrings, kDeclaration, "t", "\n" + c.extra));
        std::map<std::string, std::string> strings;
        std::string language = "en_US";
        EXPECT_FALSE(XMLParserNative(path).FetchLanguageStrings(strings, language));
        EXPECT_TRUE(strings.empty());
        EXPECT_NE(Log().find("XML reader: " + path + " " + c.why + "; not read\n"), std::string::npos) << Log();
    }
}

// The library reads to the end of the text from every opening of a comment, character data
// section or processing instruction that is never closed: a text of such openings is refused.
TEST_F(ReaderGate, OpeningsNeverClosedAreRefused) {
    for (const char* opening : {"<!--", "<![CDATA[", "<?pi "}) {
        ExpectRefusedByEveryReader(
            opening, [&](Reader reader) { return Document(reader, kDeclaration, "t", Repeated(opening, 1000)); },
            [&](Reader reader) {
                return "has a comment, character data section or processing instruction that is never closed (line " +
                       std::to_string(LineOfExtra(reader, kDeclaration, Repeated(opening, 1000))) + ")";
            });
    }
}

// A file the library complains about on every element leaves ten of its messages in the log and
// one line that counts the others; the property-list reader, which has no use for them, leaves none.
TEST_F(ReaderGate, TheLibrarysMessagesOnOneFileAreAFewLines) {
    const std::string undeclared = Repeated("<p:e/>\n", 1000);
    for (Reader reader : kReaders) {
        SCOPED_TRACE(kReaderNames[reader]);
        const std::string path = dir / ("prefixes-" + std::to_string(reader) + ".xml");
        testsupport::WriteFile(path, Document(reader, kDeclaration, "t", undeclared));
        const std::size_t logged = Log().size();
        std::string everything;
        Read(reader, path, &everything);
        const std::string added = Log().substr(logged);
        std::size_t messages = 0;
        for (std::size_t at = added.find("XML parser: " + path + " line "); at != std::string::npos;
             at = added.find("XML parser: " + path + " line ", at + 1))
            ++messages;
        if (reader == kPropertyList) {
            EXPECT_EQ(added.find("XML parser: "), std::string::npos) << added;
            continue;
        }
        EXPECT_EQ(messages, 10u) << added;
        EXPECT_NE(added.find("XML parser: " + path + ": 990 more messages left out\n"), std::string::npos) << added;
        EXPECT_LT(added.size(), 4096u) << added;
    }
}
