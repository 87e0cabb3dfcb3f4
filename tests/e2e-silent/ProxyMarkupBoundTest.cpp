// The sample patch folder with its Suite fix's root element given a long attribute list: up to the
// reader's bound the run is the sample's own; past it the run ends as a run with any proxy file
// that cannot be read does, with nothing launched or recorded, and the log names the file and why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "SilentRunFixture.h"
#include "TestSupport.h"
#include "XMLMarkupLimits.h"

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
        std::string text = testsupport::ReadFile(std::string(QUARNIX_SOURCE_DIR) +
                                                 "/resources/sample/extensions/SuiteFix/SuiteFix.proxy.xml");
        const std::string root = "<PayloadInfo version=\"1.0\">";
        ASSERT_NE(text.find(root), std::string::npos);
        text.replace(text.find(root), root.size(), "<PayloadInfo" + attributes + ">");
        testsupport::WriteFile(SuiteFixProxy(), text);
    }

    std::string SuiteFixProxy() const { return mRun->patchFolder() + "/extensions/SuiteFix/SuiteFix.proxy.xml"; }
};

TEST_F(SampleProxyBound, PastTheBoundTheRunEndsAsWithAnUnreadableProxyFile) {
    const std::string refusal =
        "XML reader: " + SuiteFixProxy() + " has an element with more than 256 attributes (line 2); not read";
    // 100,000 is the list of the report that found the reader busy for minutes.
    for (std::size_t count : {XMLMarkupLimits::kMaxAttributesPerElement + 1, std::size_t(100000)}) {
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
    GiveRootAttributes(XMLMarkupLimits::kMaxAttributesPerElement);
    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 0, kSuccessReport);
    EXPECT_EQ(result.log.find("attributes (line"), std::string::npos) << result.log;
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
}

}  // namespace
}  // namespace e2esilent
