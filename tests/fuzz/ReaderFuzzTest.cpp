// Mutated proxy files, suite descriptions and string files fed to every reader: a bounded run
// that must end clean under the sanitizers. QUARNIX_FUZZ_ITERATIONS and QUARNIX_FUZZ_SEED widen
// or vary a run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "XMLParserNative.h"

namespace {

unsigned long Setting(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoul(text, nullptr, 10) : fallback;
}

std::vector<std::string> Seeds() {
    std::vector<std::string> seeds;
    for (const char* name : {"full.proxy.xml", "minimal.proxy.xml", "setup.xml", "main.xml"}) {
        seeds.push_back(testsupport::ReadFile(std::string(QUARNIX_SOURCE_DIR) + "/tests/payloadxml/fixtures/" + name));
    }
    return seeds;
}

// Pieces of markup that tend to reach the parser's rarer paths.
const char* const kTokens[] = {
    "<", ">", "</", "/>", "&", "&amp;", "&#0;", "&#x110000;", "&e;", "<![CDATA[", "]]>", "<!--", "-->",
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "<!DOCTYPE r [<!ENTITY e \"x\">]>",
    "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/d\">", "<!ENTITY % p \"x\">", "xmlns=\"urn:x\"", "xmlns:a=\"\"",
    "<a:b>", "=\"", "\"", "'", "\xff", "\xc3", "\xef\xbb\xbf",
    "<Process blocking=\"1\">", "<OrvexCode display=\"none\">", "<String stringID=\"x\">", "<en_US>",
    "<Property name=\"OrvexCode\">", "_", "<PayloadInfo>", "</PayloadInfo>", "<Localization>",
};

std::string Mutate(std::string data, const std::vector<std::string>& seeds, std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 6);
    int rounds = 1 + static_cast<int>(random() % 8);
    for (int round = 0; round < rounds; ++round) {
        size_t at = data.empty() ? 0 : random() % (data.size() + 1);
        size_t length = 1 + random() % 64;
        switch (kind(random)) {
            case 0:  // flip bits of a byte
                if (!data.empty()) data[at % data.size()] ^= static_cast<char>(1u << (random() % 8));
                break;
            case 1:  // random byte
                data.insert(at, 1, static_cast<char>(random() % 256));
                break;
            case 2:  // erase a run
                if (at < data.size()) data.erase(at, length);
                break;
            case 3:  // duplicate a run
                if (at < data.size()) data.insert(at, data.substr(at, length));
                break;
            case 4:  // markup token
                data.insert(at, kTokens[random() % (sizeof kTokens / sizeof kTokens[0])]);
                break;
            case 5: {  // splice in part of another seed
                const std::string& other = seeds[random() % seeds.size()];
                size_t from = random() % other.size();
                data.insert(at, other.substr(from, length * 4));
                break;
            }
            case 6:  // nest deeper
                for (size_t i = 0; i < length; ++i) data.insert(at, "<n>");
                break;
        }
    }
    return data;
}

}  // namespace

TEST(ReaderFuzz, MutatedFilesNeverCrashAnyReader) {
    const unsigned long iterations = Setting("QUARNIX_FUZZ_ITERATIONS", 1000);
    std::mt19937 random(static_cast<std::mt19937::result_type>(Setting("QUARNIX_FUZZ_SEED", 20081120)));
    const std::vector<std::string> seeds = Seeds();
    testsupport::TempDir dir;
    const std::string path = dir / "input.xml";
    unsigned long proxiesRead = 0;

    for (unsigned long i = 0; i < iterations; ++i) {
        std::string data = Mutate(seeds[i % seeds.size()], seeds, random);
        testsupport::WriteFile(path, data);
        std::unique_ptr<XMLParser> reader(new XMLParserNative(path));

        PayloadProxy::DataStore record;
        if (reader->FetchProxyData(record)) {
            ++proxiesRead;
            // A name that was read is always cut before "_" and the version.
            if (!record.productName.empty()) {
                EXPECT_EQ(record.productName.find("_" + record.productVersion), std::string::npos) << data;
            }
        }
        PayloadsManagerSetup::DataStore setup;
        reader->FetchSetupXMLData(setup);
        Deployment::DataStore deployment;
        reader->FetchDeploymentData(deployment);

        std::map<std::string, std::string> strings;
        std::string language = (i % 2 == 0) ? "en_US" : "fr_FR";
        reader->FetchLanguageStrings(strings, language);
        std::map<std::string, std::string> untouched = {{"k", "v"}};
        std::string odd = "%s%n";
        EXPECT_FALSE(reader->FetchLanguageStrings(untouched, odd));
        EXPECT_EQ(untouched.size(), 1u);
    }
    // The mutations are mild enough that some proxies still load: the run reached past the parser.
    EXPECT_GT(proxiesRead, 0u);
}
