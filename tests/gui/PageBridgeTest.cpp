// What both windows do alike: the injection after a frame load, and the links a page opens in a
// new window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ExternalLink.h"
#include "FakeWindowSystem.h"
#include "JSMethodPublisher.h"
#include "TestSupport.h"
#include "WebPageBridge.h"

namespace guitest {
namespace {

class TwoMethods : public JSMethodPublisherInterface {
public:
    std::map<std::string, unsigned int> GetAllMethods() override { return {{"Zeta", 0}, {"Alpha", 1}}; }
    bool InvokeMethodByName(const std::string&, const std::vector<std::string>&, std::string&) override {
        return false;
    }
    bool InvokeMethodByID(unsigned int, const std::vector<std::string>&, std::string&) override { return false; }
};

TEST(PageBridge, InjectionEvaluatesTheSupportScriptThenEachNameInOrderThenTheLoadHandler) {
    testsupport::TempDir dir;
    const std::string script = dir / "onFrameLoad.js";
    testsupport::WriteFile(script, "var WISP = {};\n");
    FakeWindow view(Platform::WindowOptions(), nullptr);
    TwoMethods group;
    EXPECT_TRUE(WebPageBridge::InjectSupportScript(view, &group, script));
    EXPECT_EQ(view.scripts, (std::vector<std::string>{"var WISP = {};\n", "WISPCreateContainerMethod('Alpha');",
                                                      "WISPCreateContainerMethod('Zeta');", "WISPCallOnLoadHandler();"}));

    FakeWindow other(Platform::WindowOptions(), nullptr);
    EXPECT_FALSE(WebPageBridge::InjectSupportScript(other, &group, dir / "missing.js"));
    EXPECT_TRUE(other.scripts.empty());
}

TEST(PageBridge, OnlyWebAndMailAddressesMayLeaveTheProgram) {
    struct Case {
        const char* url;
        bool openable;
    };
    const Case cases[] = {
        {"http://example.com/a?b=c", true},
        {"https://example.com/", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"mailto:support@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"smb://server/share", false},
        {"--help", false},
        {"http", false},
        {"httpx://example.com", false},
        {"http://exa mple.com", false},
        {"http://example.com/\nfile:///etc", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExternalLink::IsOpenableAddress(c.url), c.openable) << c.url;
}

TEST(PageBridge, AnOpenableLinkIsTheOneArgumentOfTheFixedToolUnderTheRoot) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    testsupport::MakeDirs(root / "usr/bin");
    const std::string record = root / "args";
    testsupport::WriteFile(root / "usr/bin/xdg-open",
                           "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + record + ".part\nmv " + record +
                               ".part " + record + "\n");
    ASSERT_EQ(chmod((root / "usr/bin/xdg-open").c_str(), 0755), 0);

    EXPECT_FALSE(ExternalLink::OpenInDefaultApplication("file:///etc/passwd"));
    const std::string url = "https://example.com/a b;$(touch x)";  // refused: a blank
    EXPECT_FALSE(ExternalLink::OpenInDefaultApplication(url));
    EXPECT_TRUE(ExternalLink::OpenInDefaultApplication("https://example.com/q?a=1&b=$(id)"));
    for (int i = 0; i < 200 && access(record.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(testsupport::ReadFile(record), "[https://example.com/q?a=1&b=$(id)]\n");
}

}  // namespace
}  // namespace guitest
