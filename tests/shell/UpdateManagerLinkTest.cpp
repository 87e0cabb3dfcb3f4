// The link to the update manager and its results framework stand-in: whether the update
// manager started the run, and the report lines it is sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "CFStringUtilities.h"
#include "Platform/FolderTable.h"
#include "TestSupport.h"
#include "Vantrel.h"
#include "ZUVVantrelWrapper.h"

namespace {

// Exercises the link to the update manager from both sides: the environment variables that stand
// for its presence, and the report file that receives what is sent. The fixture removes both
// variables, so each test starts as a run begun by hand and sets just what it needs. Path queries
// depend on VANTREL_CLIENT_APP_PATH and reports on VANTREL_REPORT_FILE; setVantrel writes its line
// even when no client path is set. Calls that take an identifier also compare it with the
// installer data in the user's home.
class UpdateManagerLink : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(mRoot.path());
        unsetenv("VANTREL_CLIENT_APP_PATH");
        unsetenv("VANTREL_REPORT_FILE");
    }
    std::string ReportPath() const { return mRoot / "report.jsonl"; }
    testsupport::TempDir mRoot;
};

// Keeps a null reference apart from an empty text, which would otherwise look the same in a failed
// comparison.
std::string Text(const Platform::UniStringRef& text) {
    return text ? MacUtils::CFStringRefToUTF8StdString(*text) : std::string("<nil>");
}

}  // namespace

TEST_F(UpdateManagerLink, NotStartedByTheUpdateManager) {
    EXPECT_FALSE(ZUVVantrelWrapper::runningUnderZUV());
    EXPECT_EQ(ZUVVantrelWrapper::clientAppPath(), nullptr);
    // The length goes in as the buffer's capacity and comes back as the size needed, including the
    // NUL. Zero means that there is no client path, although the call itself still returns 0.
    unsigned int length = 64;
    char buffer[64];
    EXPECT_EQ(ZUVGetClientAppPath(&length, buffer), 0);
    EXPECT_EQ(length, 0u);
    // Without a report file the report is dropped, and that is no failure.
    EXPECT_TRUE(ZUVVantrelWrapper::setVantrel(0));
}

TEST_F(UpdateManagerLink, ClientPathIsAnswered) {
    setenv("VANTREL_CLIENT_APP_PATH", "/Applications/Orvex Updater.app", 1);
    EXPECT_TRUE(ZUVVantrelWrapper::runningUnderZUV());
    EXPECT_EQ(Text(ZUVVantrelWrapper::clientAppPath()), "/Applications/Orvex Updater.app");
}

TEST_F(UpdateManagerLink, LongClientPathGrowsTheBufferOnce) {
    // The path has 1501 bytes and needs 1502 with its NUL, more than the 1024 offered. The
    // framework still returns 0 and reports 1502, so a caller has to compare the lengths to notice
    // that its buffer was too small.
    std::string path = "/" + std::string(1500, 'p');
    setenv("VANTREL_CLIENT_APP_PATH", path.c_str(), 1);
    unsigned int length = 1024;
    std::string buffer(1024, '\0');
    EXPECT_EQ(ZUVGetClientAppPath(&length, &buffer[0]), 0);
    EXPECT_EQ(length, path.size() + 1);
    EXPECT_EQ(Text(ZUVVantrelWrapper::clientAppPath()), path);
}

TEST_F(UpdateManagerLink, PathOfExactlyTheBufferSize) {
    std::string path = "/" + std::string(1022, 'q');  // 1023 bytes and its NUL fill the first buffer
    setenv("VANTREL_CLIENT_APP_PATH", path.c_str(), 1);
    // The size needed equals the capacity of 1024, which must count as fitting; a comparison off
    // by one would show here as a cut path.
    EXPECT_EQ(Text(ZUVVantrelWrapper::clientAppPath()), path);
}

TEST_F(UpdateManagerLink, ReportsAreOneJSONLineEach) {
    setenv("VANTREL_CLIENT_APP_PATH", "/Applications/Updater.app", 1);
    setenv("VANTREL_REPORT_FILE", ReportPath().c_str(), 1);
    EXPECT_TRUE(ZUVVantrelWrapper::setVantrel(0));
    // An empty message is sent as "" while an absent one is sent as null, so the two stay distinct
    // in the report.
    EXPECT_TRUE(ZUVVantrelWrapper::setVantrel(2, UTF8StdStringToNSString("")));
    EXPECT_TRUE(ZUVVantrelWrapper::setVantrel(4, UTF8StdStringToNSString("Say \"hi\"\\ C:\\x\r\nnext\ttab\x01\x1f end")));
    // Text outside ASCII passes through as UTF-8, and percent signs stay literal because the
    // message is not used as a format.
    EXPECT_TRUE(ZUVVantrelWrapper::setVantrel(2, UTF8StdStringToNSString("Größe 100% %s")));
    EXPECT_TRUE(ZUVVantrelWrapper::setVantrel(4, nullptr));
    EXPECT_EQ(testsupport::ReadFile(ReportPath()),
              "{\"result\":0,\"message\":null}\n"
              "{\"result\":2,\"message\":\"\"}\n"
              "{\"result\":4,\"message\":\"Say \\\"hi\\\"\\\\ C:\\\\x\\r\\nnext\\ttab\\u0001\\u001f end\"}\n"
              "{\"result\":2,\"message\":\"Größe 100% %s\"}\n"
              "{\"result\":4,\"message\":null}\n");
}

TEST_F(UpdateManagerLink, UnwritableReportFileIsAFailedReport) {
    // The parent folder does not exist, so the file cannot be created. Unlike an unset variable,
    // this makes setVantrel return false.
    setenv("VANTREL_REPORT_FILE", (mRoot.path() + "/missing/folder/report.jsonl").c_str(), 1);
    EXPECT_FALSE(ZUVVantrelWrapper::setVantrel(2, UTF8StdStringToNSString("x")));
}

// Something other than a regular file at the report path is no report file: the report is
// dropped as without one, and nothing reaches a reader of a FIFO or a link's target.
TEST_F(UpdateManagerLink, ReportPathHoldingNoRegularFileDropsTheReport) {
    setenv("VANTREL_REPORT_FILE", ReportPath().c_str(), 1);
    const std::string target = mRoot / "target";
    struct Case {
        const char* name;
        // ASSERT_EQ returns from the enclosing function, here just the lambda, so the loop body
        // goes on after a failed setup.
        std::function<void()> make;
    } cases[] = {
        {"a link to a file", [&] { ASSERT_EQ(symlink(target.c_str(), ReportPath().c_str()), 0); }},
        {"a folder", [&] { testsupport::MakeDirs(ReportPath()); }},
        {"a FIFO with a reader", [&] { ASSERT_EQ(mkfifo(ReportPath().c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(target, "");
        c.make();
        // A reader that never waits keeps the FIFO open while the report is made.
        int reader = open(ReportPath().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        EXPECT_TRUE(ZUVVantrelWrapper::setVantrel(4, UTF8StdStringToNSString("failed")));
        char byte;
        // The link is not opened because of O_NOFOLLOW, which leaves the target check below to
        // cover it. A folder opens but its read fails with -1, and a FIFO without data or writer
        // gives 0. A result of 1 would mean that the report got through.
        if (reader >= 0) {
            EXPECT_LE(read(reader, &byte, 1), 0);
            close(reader);
        }
        EXPECT_EQ(testsupport::ReadFile(target), "");
        // Frees the path for the next case and, after the last one, for the plain file.
        testsupport::RemoveTree(ReportPath());
    }
    // A plain file again takes the next report.
    EXPECT_TRUE(ZUVVantrelWrapper::setVantrel(0));
    EXPECT_EQ(testsupport::ReadFile(ReportPath()), "{\"result\":0,\"message\":null}\n");
}

TEST_F(UpdateManagerLink, FrameworkRefusesANullLength) {
    setenv("VANTREL_CLIENT_APP_PATH", "/x", 1);
    EXPECT_NE(ZUVGetClientAppPath(nullptr, nullptr), 1);
    unsigned int length = 8;
    EXPECT_EQ(ZUVGetClientAppPath(&length, nullptr), 0);  // no buffer: only the size needed
    // Two bytes of "/x" and the NUL.
    EXPECT_EQ(length, 3u);
}

TEST_F(UpdateManagerLink, IdentifierCheckedAgainstTheInstallerData) {
    setenv("VANTREL_CLIENT_APP_PATH", "/Applications/Updater.app", 1);
    // The installer data is looked up below this home folder.
    std::string home;
    ASSERT_TRUE(Platform::CurrentUserHome(home));
    Platform::UniStringRef id = UTF8StdStringToNSString("ZUV-1234");
    // No installer data: only a null identifier passes.
    EXPECT_TRUE(ZUVVantrelWrapper::testZUVID(nullptr));
    EXPECT_FALSE(ZUVVantrelWrapper::testZUVID(id));
    EXPECT_FALSE(ZUVVantrelWrapper::cleanup(id));
    EXPECT_EQ(ZUVVantrelWrapper::clientAppPath(id), nullptr);

    // The same identifier is refused before this file exists and accepted afterwards, so the data
    // must be read anew and a failed lookup must not be remembered.
    std::string folder = home + "/Library/Application Support/Orvex/Updater/Install";
    testsupport::MakeDirs(folder);
    testsupport::WriteFile(folder + "/OrvexUpdaterInstallerData.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>ZUV_APP_ID</key><string>ZUV-1234</string></dict></plist>\n");
    EXPECT_TRUE(ZUVVantrelWrapper::testZUVID(id));
    // The comparison is case-sensitive.
    EXPECT_FALSE(ZUVVantrelWrapper::testZUVID(UTF8StdStringToNSString("zuv-1234")));
    EXPECT_TRUE(ZUVVantrelWrapper::cleanup(id));
    // Without an argument there is no identifier to compare, so the call passes.
    EXPECT_TRUE(ZUVVantrelWrapper::cleanup());
    EXPECT_EQ(Text(ZUVVantrelWrapper::clientAppPath(id)), "/Applications/Updater.app");
    EXPECT_TRUE(ZUVVantrelWrapper::runningUnderZUV(id));
    EXPECT_FALSE(ZUVVantrelWrapper::runningUnderZUV(UTF8StdStringToNSString("other")));
}
