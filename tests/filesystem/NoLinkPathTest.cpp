#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "Platform/NoLinkPath.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;
using OpenCall = int (*)(int, const std::string&, int, mode_t);

// The way under test: the kernel's openat2, or the walk a kernel without it gets.
enum class Way { kOpenat2, kByComponents };
const char* WayName(Way way) { return way == Way::kOpenat2 ? "Openat2" : "ByComponents"; }
void PrintTo(Way way, std::ostream* out) { *out << WayName(way); }

// A tree with a link at every place a path can hold one:
//   real/file (text "inside"), real/sub/deep, outside/secret (text "secret"),
//   linkdir -> outside, real/linkfile -> ../outside/secret, real/dangling -> ../outside/new
class NoLinkPathTest : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        mRoot = mTemp.path();
        Mkdir("real");
        Mkdir("real/sub");
        Mkdir("outside");
        Write("real/file", "inside");
        Write("real/sub/deep", "deep");
        Write("outside/secret", "secret");
        ASSERT_EQ(0, symlink("outside", (mRoot + "/linkdir").c_str()));
        ASSERT_EQ(0, symlink("../outside/secret", (mRoot + "/real/linkfile").c_str()));
        ASSERT_EQ(0, symlink("../outside/new", (mRoot + "/real/dangling").c_str()));
        mRootFd = open(mRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(mRootFd, 0);
    }
    void TearDown() override {
        if (mRootFd >= 0) close(mRootFd);
    }
    static OpenCall Call() {
        return GetParam() == Way::kOpenat2 ? &Platform::OpenWithoutLinks : &Platform::OpenWithoutLinksByComponents;
    }
    void Mkdir(const std::string& relative) { ASSERT_EQ(0, mkdir((mRoot + "/" + relative).c_str(), 0755)); }
    void Write(const std::string& relative, const std::string& text) { WriteFile(mRoot + "/" + relative, text); }

    // What the opened descriptor reads, or "errno N" when the open failed.
    std::string Outcome(int fd) {
        if (fd < 0) return "errno " + std::string(strerrorname_np(errno));
        char buffer[64] = {0};
        ssize_t got = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        return got < 0 ? "unreadable" : std::string(buffer, static_cast<size_t>(got));
    }

    TempDir mTemp{"nolink"};
    std::string mRoot;
    int mRootFd = -1;
};

TEST_P(NoLinkPathTest, OpensPlainPathsAndRefusesALinkAtAnyComponent) {
    const OpenCall openCall = Call();
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"real/file", "inside"},
        {"real/sub/deep", "deep"},
        {"./real//sub/../file", "inside"},
        {"real/linkfile", "errno ELOOP"},      // the last component
        {"linkdir/secret", "errno ELOOP"},     // a folder on the way
        {"real/missing", "errno ENOENT"},
        {"real/file/deeper", "errno ENOTDIR"}, // a file where a folder should be
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.expected, Outcome(openCall(mRootFd, c.path, O_RDONLY, 0)));
        EXPECT_EQ(c.expected, Outcome(openCall(AT_FDCWD, mRoot + "/" + c.path, O_RDONLY, 0)));
    }
}

TEST_P(NoLinkPathTest, NeverMakesAFileThroughALinkNorHandsOutALinkItself) {
    const OpenCall openCall = Call();
    // A dangling link at the name: nothing is made where it points.
    EXPECT_EQ(-1, openCall(mRootFd, "real/dangling", O_WRONLY | O_CREAT, 0644));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ(-1, access((mRoot + "/outside/new").c_str(), F_OK));
    // Through a linked folder: nothing is made in the folder it points to.
    EXPECT_EQ(-1, openCall(mRootFd, "linkdir/made", O_WRONLY | O_CREAT, 0644));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ(-1, access((mRoot + "/outside/made").c_str(), F_OK));
    // A path-only open, which would otherwise name the link itself.
    EXPECT_EQ(-1, openCall(mRootFd, "real/linkfile", O_PATH, 0));
    EXPECT_EQ(ELOOP, errno);
    // A file made where no link stands gets the mode asked for.
    int fd = openCall(mRootFd, "real/sub/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    struct stat info;
    ASSERT_EQ(0, fstat(fd, &info));
    close(fd);
    EXPECT_EQ(0600u, info.st_mode & 07777);
    // A trailing slash asks for a folder.
    EXPECT_EQ("errno ENOTDIR", Outcome(openCall(mRootFd, "real/file/", O_RDONLY, 0)));
    fd = openCall(mRootFd, "real/sub/", O_RDONLY | O_DIRECTORY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

INSTANTIATE_TEST_SUITE_P(BothWays, NoLinkPathTest,
                         ::testing::Values(Way::kOpenat2, Way::kByComponents),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(WayName(info.param)); });

}  // namespace
