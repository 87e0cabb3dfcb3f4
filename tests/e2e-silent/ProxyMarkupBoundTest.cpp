// The sample patch folder with its Suite fix's root element given a long attribute list, a document
// type that declares markup, or the file in another encoding: up to the reader's bound, and in
// UTF-16 with its byte-order mark, the run is the sample's own; past the bound, with declarations
// or in UTF-16 without its mark, the run ends as a run with any proxy file that cannot be read does,
// with nothing launched or recorded, and the log names the file and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "SilentRunFixture.h"
#include "TestSupport.h"
#include "Platform/XMLMarkupLimits.h"

namespace e2esilent {
namespace {

const char kSuccessReport[] = "{\"result\":0,\"message\":null}";

class SampleProxyBound : public SilentRun {
protected:
    void SetUp() override {
        SilentRun::SetUp();
        if (IsSkipped()) return;
        std::filesystem::copy(std::string(QUARNIX_SOURCE_DIR) + "/resources/sample", mRun->patchFolder(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        InstallBase("S1", "C1", 1000);
    }

    // The sample's `<PayloadInfo version="1.0">` with a0="v" ... a<count-1>="v" in place of its one.
    void GiveRootAttributes(std::size_t count) {
        std::string attributes;
        for (std::size_t i = 0; i < count; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
        std::string text = SampleText();
        const std::string root = "<PayloadInfo version=\"1.0\">";
        ASSERT_NE(text.find(root), std::string::npos);
        text.replace(text.find(root), root.size(), "<PayloadInfo" + attributes + ">");
        testsupport::WriteFile(SuiteFixProxy(), text);
    }

    static std::string SampleText() {
        return testsupport::ReadFile(std::string(QUARNIX_SOURCE_DIR) +
                                     "/resources/sample/extensions/SuiteFix/SuiteFix.proxy.xml");
    }

    std::string SuiteFixProxy() const { return mRun->patchFolder() + "/extensions/SuiteFix/SuiteFix.proxy.xml"; }
};

TEST_F(SampleProxyBound, PastTheBoundTheRunEndsAsWithAnUnreadableProxyFile) {
    const std::string refusal =
        "XML reader: " + SuiteFixProxy() + " has an element with more than 256 attributes (line 2); not read";
    // 100,000 is the list of the report that found the reader busy for minutes.
    for (std::size_t count : {Platform::XMLMarkupLimits::kMaxAttributesPerElement + 1, std::size_t(100000)}) {
        SCOPED_TRACE(count);
        GiveRootAttributes(count);
        testsupport::RunResult result = RunSilent();
        ExpectEnd(result, 9999, kTryAgainReport);
        EXPECT_NE(result.log.find(refusal), std::string::npos) << result.log;
        EXPECT_TRUE(Calls("S1").empty());
        EXPECT_TRUE(InstalledIn(kPatch).empty());
    }
}

TEST_F(SampleProxyBound, AtTheBoundTheSampleInstallsAsItDoes) {
    GiveRootAttributes(Platform::XMLMarkupLimits::kMaxAttributesPerElement);
    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 0, kSuccessReport);
    EXPECT_EQ(result.log.find("attributes (line"), std::string::npos) << result.log;
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
}

TEST_F(SampleProxyBound, DeclarationsOrUTF16WithoutItsMarkEndTheRunAsAnUnreadableProxyFile) {
    std::string ids;
    for (int i = 0; i < 2000; ++i) ids += " i" + std::to_string(i) + " ID #IMPLIED";
    std::string declared = SampleText();
    const std::size_t root = declared.find("<PayloadInfo");
    ASSERT_NE(root, std::string::npos);
    declared.insert(root, "<!DOCTYPE PayloadInfo [<!ATTLIST a" + ids + ">]>\n");
    const std::size_t line = 1 + std::count(declared.begin(), declared.begin() + root, '\n');
    const struct {
        const char* what;
        std::string text;
        std::string why;
    } cases[] = {
        {"ID declarations", declared, "has markup declarations in its document type (line " + std::to_string(line) + ")"},
        {"UTF-16 without its byte-order mark", testsupport::UTF16(SampleText(), true, false),
         "is in UTF-16 or UTF-32 without a byte-order mark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(SuiteFixProxy(), c.text);
        testsupport::RunResult result = RunSilent();
        ExpectEnd(result, 9999, kTryAgainReport);
        EXPECT_NE(result.log.find("XML reader: " + SuiteFixProxy() + " " + c.why + "; not read\n"), std::string::npos)
            << result.log;
        EXPECT_LT(result.log.size(), 64u * 1024);
        EXPECT_TRUE(Calls("S1").empty());
        EXPECT_TRUE(InstalledIn(kPatch).empty());
    }
}

TEST_F(SampleProxyBound, InUTF16WithItsMarkTheSampleInstallsAsItDoes) {
    testsupport::WriteFile(SuiteFixProxy(), testsupport::UTF16(SampleText(), true, true));
    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 0, kSuccessReport);
    EXPECT_EQ(result.log.find("XML reader: "), std::string::npos) << result.log;
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
}

}  // namespace
}  // namespace e2esilent
