// What both windows do alike: the injection after a frame load, the addresses of the patch
// folder's pages, and the links a page opens outside, as the console user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ExternalLink.h"
#include "FakeWindowSystem.h"
#include "JSMethodPublisher.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "WebPageBridge.h"

namespace guitest {
namespace {

// A method group that exists only for its names: both ways of invoking answer false, because the
// injection needs the list and calls nothing.
class TwoMethods : public JSMethodPublisherInterface {
public:
    // Zeta is written first, but std::map sorts its keys, so a walk through the result gives
    // Alpha, then Zeta. The injection test relies on that order, and the ids 0 and 1 play no part
    // in it.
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

    // When the support script can't be read, the injection has to stop before its first
    // evaluation. Evaluating the rest alone would call WISPCreateContainerMethod in a page that
    // lacks the script's set-up.
    FakeWindow other(Platform::WindowOptions(), nullptr);
    EXPECT_FALSE(WebPageBridge::InjectSupportScript(other, &group, dir / "missing.js"));
    EXPECT_TRUE(other.scripts.empty());
}

TEST(PageBridge, OnlyWebAndMailAddressesMayLeaveTheProgram) {
    struct Case {
        const char* url;
        bool openable;
    };
    // The scheme is compared whole and without regard to case: HTTPS passes, httpx fails although
    // it begins with http, and a bare "http" has no address behind it. A space or line break fails
    // even after a good scheme, and "--help" could be taken as an option by the program that gets
    // the address.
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

TEST(PageBridge, AddressesOfTheFoldersPages) {
    const std::string folder = "/Volumes/Orvex Update/resources";
    struct Case {
        std::string url;
        bool page;
    };
    // The path is judged after decoding, piece by piece. %20 becomes the space in the folder's
    // name, so the first case matches, while %2E%2E becomes ".." and is refused like the plain
    // form. resourcesX shares only leading letters with the folder, so a bare prefix comparison
    // would wrongly accept it. The host must be empty or exactly localhost, and a broken escape
    // such as %2 or %zz refuses the whole address.
    const Case cases[] = {
        {"file:///Volumes/Orvex%20Update/resources/main.html", true},
        {"file://localhost/Volumes/Orvex%20Update/resources/main.html", true},
        {"FILE:///Volumes/Orvex%20Update/resources/sub/page.html?x=1#top", true},
        {"file:///Volumes/Orvex%20Update/resources/caf%C3%A9.html", true},
        {"file:///Volumes/Orvex%20Update/resources", false},           // the folder itself
        {"file:///Volumes/Orvex%20Update/resources/", false},
        {"file:///Volumes/Orvex%20Update/resourcesX/main.html", false},
        {"file:///Volumes/Orvex%20Update/resources/../secret.html", false},
        {"file:///Volumes/Orvex%20Update/resources/%2E%2E/secret.html", false},
        {"file:///Volumes/Orvex%20Update/resources/./main.html", false},
        {"file:///Volumes/Orvex%20Update/resources//main.html", false},
        {"file:///Volumes/Orvex%20Update/resources%2Fmain.html", false},  // an encoded slash
        {"file:///Volumes/Orvex%20Update/resources/main.html%00.png", false},
        {"file:///Volumes/Orvex%20Update/resources/bad%2", false},
        {"file:///Volumes/Orvex%20Update/resources/bad%zz", false},
        {"file://evil.example/Volumes/Orvex%20Update/resources/main.html", false},
        {"file://localhostevil/Volumes/Orvex%20Update/resources/main.html", false},
        {"http://localhost/Volumes/Orvex%20Update/resources/main.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(WebPageBridge::IsPageOfFolder(c.url, folder), c.page) << c.url;
    // An empty folder name is a prefix of every path, so it has to be refused on its own account
    // or the whole disk would count as pages.
    EXPECT_FALSE(WebPageBridge::IsPageOfFolder("file:///main.html", ""));
}

TEST(PageBridge, TheFolderAddressIsEncodedAndItsFilesArePagesOfTheFolder) {
    struct Case {
        std::string folder;
        std::string address;
    };
    // Bytes with a meaning in an address must be escaped: a raw # would start the fragment and a
    // raw ? the query, cutting the path short. In the third case the space becomes %20, # %23, ?
    // %3F and % %25, while the two bytes of the accented letter are escaped one by one as %C3%A9.
    const Case cases[] = {
        {"/patch/resources", "file:///patch/resources/"},
        {"/Volumes/Orvex Update/resources", "file:///Volumes/Orvex%20Update/resources/"},
        {"/p/caf\xC3\xA9 #1?%/resources", "file:///p/caf%C3%A9%20%231%3F%25/resources/"},
        {"/p/a;b=c&d'e\"f/resources", "file:///p/a%3Bb%3Dc%26d%27e%22f/resources/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebPageBridge::FolderAddress(c.folder), c.address) << c.folder;
        // The folder is no page of its own; a file in it is one.
        EXPECT_FALSE(WebPageBridge::IsPageOfFolder(c.address, c.folder)) << c.folder;
        // Checks the round trip: what FolderAddress escapes, IsPageOfFolder must decode back to
        // the same folder name.
        EXPECT_TRUE(WebPageBridge::IsPageOfFolder(c.address + "main.html", c.folder)) << c.folder;
    }
}

class ExternalOpener : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
        ASSERT_EQ(chmod(mRoot.path().c_str(), 0755), 0);  // the console user runs the stand-in
        testsupport::UseRoot(mRoot.path());
        ASSERT_EQ(chmod((mRoot / "tmp").c_str(), 01777), 0);
        testsupport::MakeDirs(mRoot / "usr/bin");
        // The stand-in opener records who it ran as, where, its environment and its arguments.
        mRecord = mRoot / "tmp/opened";
        // The script writes to a .part file and renames it, so a reader that sees the record sees
        // it complete. /proc/$$/environ holds the environment the shell was started with, which
        // keeps out variables the shell sets for itself, and sort makes the order predictable.
        testsupport::WriteFile(mRoot / "usr/bin/xdg-open",
                               "#!/bin/sh\n"
                               "{ echo \"uid $(id -u) gid $(id -g) groups $(id -G) cwd $(pwd)\";"
                               " tr '\\0' '\\n' < /proc/$$/environ | sort;"
                               " for a in \"$@\"; do echo \"[$a]\"; done; } > " + mRecord + ".part\n"
                               "mv " + mRecord + ".part " + mRecord + "\n");
        ASSERT_EQ(chmod((mRoot / "usr/bin/xdg-open").c_str(), 0755), 0);
    }

    // Opens url in a process of its own with these settings (null: unset), as the settings are
    // read once per process; answers what OpenInDefaultApplication answered there.
    bool OpenWith(const std::vector<std::pair<const char*, const char*>>& environment, const std::string& url) {
        // The child inherits the temporary root set in SetUp; its environment changes and its
        // logger end with it, so one case can't colour the next.
        pid_t child = fork();
        if (child == 0) {
            for (const auto& variable : environment)
                variable.second != nullptr ? setenv(variable.first, variable.second, 1) : unsetenv(variable.first);
            QLM_Logger_Start(false);
            bool opened = ExternalLink::OpenInDefaultApplication(url);
            QLM_Logger_End();
            // _exit skips the exit handlers and buffered output the child copied from the test
            // program, which would otherwise run or print twice.
            _exit(opened ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal counts as not opened.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // What the stand-in recorded, waiting for it when the tool was started.
    std::string Record(bool started = true) {
        // The tool may still be writing when OpenWith returns, so this polls for up to 400 times
        // 25 ms, ten seconds. With started false it looks once and does not wait.
        for (int i = 0; started && i < 400 && access(mRecord.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::string text = access(mRecord.c_str(), F_OK) == 0 ? testsupport::ReadFile(mRecord) : "";
        // Removed after reading, so that the next call can't mistake this record for its own.
        unlink(mRecord.c_str());
        return text;
    }

    std::string Log() const { return testsupport::ReadFile(mRoot / "tmp/qlm.log"); }

    testsupport::TempDir mRoot;
    std::string mRecord;
};

TEST_F(ExternalOpener, TheToolRunsAsTheConsoleUserWithOnlyADesktopsEnvironment) {
    // $(id) and & would be acted on by a shell. The record must show them unchanged inside one
    // pair of brackets, which proves the address travelled as a single argument.
    const std::string url = "https://example.com/q?a=1&b=$(id)";
    const std::vector<std::pair<const char*, const char*>> environment = {
        {"QUARNIX_CONSOLE_USER", "nobody"}, {"SUDO_USER", "root"},  {"HOME", "/root"},
        {"DISPLAY", ":7"},                  {"XAUTHORITY", "/x/auth"}, {"WAYLAND_DISPLAY", nullptr},
        {"ROOT_ONLY_SETTING", "secret"},    {"LD_LIBRARY_PATH", "/root/lib"}};
    ASSERT_TRUE(OpenWith(environment, url)) << Log();
    // The user, the group and the supplementary groups have all changed, not just the user. HOME
    // is no longer /root, and ROOT_ONLY_SETTING and LD_LIBRARY_PATH are absent, while the display
    // settings are carried over.
    EXPECT_EQ(Record(), "uid 65534 gid 65534 groups 65534 cwd /\n"
                        "DISPLAY=:7\nHOME=/nonexistent\nLOGNAME=nobody\nPATH=/usr/local/bin:/usr/bin:/bin\n"
                        "USER=nobody\nXAUTHORITY=/x/auth\n"
                        "[" + url + "]\n");
    EXPECT_NE(Log().find("Opened the link " + url + " as nobody"), std::string::npos) << Log();
}

TEST_F(ExternalOpener, WithoutAConsoleUserOtherThanRootNothingIsOpened) {
    struct Case {
        const char* consoleUser;
        const char* sudoUser;
        bool opened;
        std::string logged;
    };
    // SUDO_USER serves only when QUARNIX_CONSOLE_USER is unset, as in the first case. In the
    // fourth, root is named outright and the link is refused, although SUDO_USER offers nobody.
    const Case cases[] = {
        {nullptr, "nobody", true, "Opened the link https://example.com/ as nobody"},
        {nullptr, nullptr, false,
         "Refused to open the link https://example.com/: no console user is known, and no link is opened as root"},
        {"", nullptr, false, "no console user is known"},
        {"root", "nobody", false, "the console user root is root"},
        {"no-such-user-7f3a", nullptr, false, "the console user no-such-user-7f3a is not a user of this machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // Each case starts with no log, so a message found below can't come from an earlier one.
        unlink((mRoot / "tmp/qlm.log").c_str());
        // A null entry unsets the variable in the child, which matters when the tests themselves
        // are run through sudo and SUDO_USER is already set.
        EXPECT_EQ(OpenWith({{"QUARNIX_CONSOLE_USER", c.consoleUser}, {"SUDO_USER", c.sudoUser}}, "https://example.com/"),
                  c.opened);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_EQ(Record(c.opened).empty(), !c.opened);
    }
    // Only web and mail addresses, whoever the user.
    EXPECT_FALSE(OpenWith({{"QUARNIX_CONSOLE_USER", "nobody"}}, "file:///etc/passwd"));
    // The user is acceptable here, so the refusal comes from the address: its scheme is good, but
    // it contains spaces.
    EXPECT_FALSE(OpenWith({{"QUARNIX_CONSOLE_USER", "nobody"}}, "https://example.com/a b;$(touch x)"));
    EXPECT_EQ(Record(false), "");
}

}  // namespace
}  // namespace guitest
