// Copies of a patch's files into an installer session: the proxy file, the ".data" files in
// mirrored folders, and the runtime folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "PayloadsManager.h"
#include "PayloadsManagerUtils.h"
#include "QLMLogger.h"
#include "TestSupport.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Every file, link and folder below root, relative to it, folders with a trailing "/"; links
// are listed as themselves.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = entry.path().lexically_relative(root).string();
        entries.insert(std::filesystem::is_directory(entry.symlink_status()) ? relative + "/" : relative);
    }
    return entries;
}

unsigned Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class CopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        umask(077);  // the session folders get 0755 whatever the creation mask
        testsupport::UseRoot(mDir / "root");
        MakeDirs(mDir / "patch/extensions/PayA");
        WriteFile(mDir / "patch/extensions/PayA/PayA.proxy.xml", "first");
    }
    testsupport::TempDir mDir;
};

TEST_F(CopiesTest, ProxyFileArrivesInItsFolderAndIsReplacedAndDeleted) {
    FileSystemPath proxy(mDir / "patch/extensions/PayA/PayA.proxy.xml");
    FileSystemPath session(mDir / "session/extensions");

    EXPECT_TRUE(PayloadsManagerUtils::BlindCopyProxyFile(proxy, session));
    EXPECT_EQ(ReadFile(mDir / "session/extensions/PayA/PayA.proxy.xml"), "first");
    EXPECT_EQ(Mode(mDir / "session/extensions/PayA"), 0755u);
    EXPECT_EQ(Mode(mDir / "session/extensions"), 0755u);

    // A second copy replaces the first and takes the source's attributes.
    WriteFile(mDir / "patch/extensions/PayA/PayA.proxy.xml", "second");
    chmod((mDir / "patch/extensions/PayA/PayA.proxy.xml").c_str(), 0644);
    chmod((mDir / "session/extensions/PayA/PayA.proxy.xml").c_str(), 0600);
    EXPECT_TRUE(PayloadsManagerUtils::BlindCopyProxyFile(proxy, session));
    EXPECT_EQ(ReadFile(mDir / "session/extensions/PayA/PayA.proxy.xml"), "second");
    EXPECT_EQ(Mode(mDir / "session/extensions/PayA/PayA.proxy.xml"), 0644u);

    EXPECT_TRUE(PayloadsManagerUtils::BlindDeleteProxyFile(proxy, session));
    EXPECT_EQ(Tree(mDir / "session"), (std::set<std::string>{"extensions/", "extensions/PayA/"}));
    // The folder is there but the copy is gone: nothing to delete is a failure then.
    EXPECT_FALSE(PayloadsManagerUtils::BlindDeleteProxyFile(proxy, session));
    // Without the folder there is nothing to do.
    FileSystemPath otherSession(mDir / "other/extensions");
    EXPECT_TRUE(PayloadsManagerUtils::BlindDeleteProxyFile(proxy, otherSession));
    EXPECT_FALSE(std::filesystem::exists(mDir / "other"));
}

TEST_F(CopiesTest, OnlyDataFilesAreCopiedIntoMirroredFolders) {
    const char* files[] = {"a.data",          ".data",           "b.DATA",           "c.data.bak",
                           "PayA/x.data",     "PayA/deep/y.data", "runtime/lib.data", "runtime/lib.so"};
    for (const char* file : files) {
        std::string path = mDir / ("patch/extensions/" + std::string(file));
        MakeDirs(std::filesystem::path(path).parent_path());
        WriteFile(path, file);
    }
    MakeDirs(mDir / "patch/extensions/empty");
    FileSystemPath source(mDir / "patch/extensions");
    FileSystemPath destination(mDir / "session/extensions");
    std::string suffix = ".data";

    EXPECT_TRUE(PayloadsManagerUtils::BlindCopyExtensions(source, destination, suffix));
    EXPECT_EQ(Tree(mDir / "session/extensions"),
              (std::set<std::string>{"a.data", "PayA/", "PayA/x.data", "PayA/deep/", "PayA/deep/y.data", "empty/",
                                     "runtime/", "runtime/lib.data"}));
    EXPECT_EQ(ReadFile(mDir / "session/extensions/PayA/deep/y.data"), "PayA/deep/y.data");
    EXPECT_EQ(Mode(mDir / "session/extensions/PayA/deep"), 0755u);

    // A source that is not there copies nothing and is no failure.
    FileSystemPath missing(mDir / "patch/missing");
    FileSystemPath elsewhere(mDir / "elsewhere");
    EXPECT_TRUE(PayloadsManagerUtils::BlindCopyExtensions(missing, elsewhere, suffix));
    EXPECT_FALSE(std::filesystem::exists(mDir / "elsewhere"));
}

// Folders are visited depth first in byte order of their names, each with its two log lines.
TEST_F(CopiesTest, FoldersAreVisitedInNameOrderEachWithItsLogLines) {
    const std::string ext = mDir / "patch/extensions";
    for (const char* folder : {"b", "a/Z", "\xc3\xa9", "runtime"}) MakeDirs(ext + "/" + folder);
    WriteFile(ext + "/B.data", "B");
    WriteFile(ext + "/a/x.data", "x");
    // A link is no folder: it is not entered, and passed over when its name does not match.
    ASSERT_EQ(symlink("a", (ext + "/link").c_str()), 0);
    FileSystemPath source(ext);
    FileSystemPath destination(mDir / "session/extensions");
    std::string suffix = ".data";

    QLM_Logger_Start(true);
    EXPECT_TRUE(PayloadsManagerUtils::BlindCopyExtensions(source, destination, suffix));
    QLM_Logger_End();

    std::vector<std::string> walk;
    for (const std::string& line : testsupport::SplitLines(ReadFile(mDir / "root/tmp/qlm.log"))) {
        std::string::size_type at = line.find("BlindCopyExtensions");
        if (at == std::string::npos) continue;
        std::string text = line.substr(line.rfind(": ", at) + 2);
        for (std::string::size_type found; (found = text.find(mDir.path())) != std::string::npos;)
            text.replace(found, mDir.path().size(), "~");
        walk.push_back(text);
    }
    const std::string from = "Called BlindCopyExtensions with Source: ~/patch/extensions";
    const std::string to = ", Destination: ~/session/extensions";
    const std::string back = "Returning from BlindCopyExtensions";
    EXPECT_EQ(walk, (std::vector<std::string>{
                        from + to, from + "/PayA" + to + "/PayA", back, from + "/a" + to + "/a", from + "/a/Z" + to + "/a/Z", back, back,
                        from + "/b" + to + "/b", back, from + "/runtime" + to + "/runtime", back,
                        from + "/\xc3\xa9" + to + "/\xc3\xa9", back, back}));
    EXPECT_EQ(Tree(mDir / "session/extensions"),
              (std::set<std::string>{"B.data", "PayA/", "a/", "a/x.data", "a/Z/", "b/", "runtime/", "\xc3\xa9/"}));
}

// A folder already in the session is used as it is; a link or a file where a folder belongs is a
// failure, and nothing is copied through it.
TEST_F(CopiesTest, OnlyARealFolderInTheSessionReceivesCopies) {
    const std::string ext = mDir / "patch/extensions";
    for (const char* folder : {"Kept", "Linked", "Filed"}) {
        MakeDirs(ext + "/" + folder + "/inner");
        WriteFile(ext + "/" + folder + "/inner/x.data", folder);
    }
    const std::string session = mDir / "session/extensions";
    MakeDirs(session + "/Kept");
    ASSERT_EQ(chmod((session + "/Kept").c_str(), 0700), 0);
    MakeDirs(mDir / "outside");
    ASSERT_EQ(symlink((mDir / "outside").c_str(), (session + "/Linked").c_str()), 0);
    WriteFile(session + "/Filed", "file");
    FileSystemPath source(ext);
    FileSystemPath destination(session);
    std::string suffix = ".data";

    EXPECT_FALSE(PayloadsManagerUtils::BlindCopyExtensions(source, destination, suffix));
    EXPECT_EQ(ReadFile(session + "/Kept/inner/x.data"), "Kept");
    EXPECT_EQ(Mode(session + "/Kept"), 0700u);
    EXPECT_TRUE(Tree(mDir / "outside").empty());
    EXPECT_EQ(ReadFile(session + "/Filed"), "file");
}

TEST_F(CopiesTest, TreeTooDeepForTheSessionFailsWithoutThrowing) {
    // The session's folder is longer than the patch's, so the mirror of a deep patch folder
    // would need paths longer than a path may be.
    std::string deep = "patch/extensions/PayA";
    for (int i = 0; i < 60; ++i) deep += "/level" + std::to_string(i);
    MakeDirs(mDir / deep);
    WriteFile(mDir / (deep + "/x.data"), "x");
    WriteFile(mDir / "patch/extensions/a.data", "a");
    std::string session = "session";
    for (int i = 0; i < 6; ++i) session += "/" + std::string(100, 's');
    MakeDirs(mDir / session);
    FileSystemPath source(mDir / "patch/extensions");
    FileSystemPath destination(mDir / session);
    std::string suffix = ".data";

    bool copied = true;
    EXPECT_NO_THROW(copied = PayloadsManagerUtils::BlindCopyExtensions(source, destination, suffix));
    EXPECT_FALSE(copied);
    EXPECT_EQ(ReadFile(mDir / (session + "/a.data")), "a");
}

TEST_F(CopiesTest, TreeDeeperThanTheWalkGoesFailsAndCopiesWhatLiesAbove) {
    std::string deep = "patch/extensions/PayA";
    for (int i = 0; i < 300; ++i) deep += "/d";
    MakeDirs(mDir / deep);
    WriteFile(mDir / (deep + "/x.data"), "x");
    WriteFile(mDir / "patch/extensions/PayA/d/d/y.data", "y");
    FileSystemPath source(mDir / "patch/extensions");
    FileSystemPath destination(mDir / "session");
    std::string suffix = ".data";

    EXPECT_FALSE(PayloadsManagerUtils::BlindCopyExtensions(source, destination, suffix));
    EXPECT_EQ(ReadFile(mDir / "session/PayA/d/d/y.data"), "y");
    EXPECT_FALSE(std::filesystem::exists(mDir / ("session" + deep.substr(std::string("patch/extensions").size()))));
}

class RuntimeTest : public enginetest::EngineTest {};

TEST_F(RuntimeTest, RuntimeFolderIsCopiedIntoANewDestination) {
    umask(077);
    // "a_file" is listed before the folder, so it needs the destination to exist already.
    MakeDirs(mDir / "patch/extensions/runtime/z_folder/inner");
    WriteFile(mDir / "patch/extensions/runtime/a_file", "a");
    WriteFile(mDir / "patch/extensions/runtime/z_folder/inner/b_file", "b");
    MakeDirs(mDir / "Installers/SID");
    FileSystemPath media(mDir / "patch/extensions");
    FileSystemPath destination(mDir / "Installers/SID");
    destination.AppendUTF8Segment("..").AppendUTF8Segment("R2");

    mEngine->PatchRuntime(media, destination);
    EXPECT_EQ(Tree(mDir / "Installers/R2"),
              (std::set<std::string>{"a_file", "z_folder/", "z_folder/inner/", "z_folder/inner/b_file"}));
    EXPECT_EQ(ReadFile(mDir / "Installers/R2/a_file"), "a");
    EXPECT_EQ(Mode(mDir / "Installers/R2"), 0755u);
    EXPECT_EQ(Mode(mDir / "Installers/R2/z_folder/inner"), 0755u);

    // A second copy replaces what is there, which keeps its own attributes.
    WriteFile(mDir / "patch/extensions/runtime/a_file", "changed");
    chmod((mDir / "patch/extensions/runtime/a_file").c_str(), 0644);
    chmod((mDir / "Installers/R2/a_file").c_str(), 0600);
    mEngine->PatchRuntime(media, destination);
    EXPECT_EQ(ReadFile(mDir / "Installers/R2/a_file"), "changed");
    EXPECT_EQ(Mode(mDir / "Installers/R2/a_file"), 0600u);
}

// A root run copies files that other users own into the system folders: none of them arrives
// as a set-id program of root's, and a replaced copy keeps root as its owner.
TEST_F(RuntimeTest, RootCopiesIntoTheSessionGiveNoOwnershipOrSetIdAway) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string helper = mDir / "patch/extensions/runtime/helper";
    const std::string proxy = mDir / "patch/extensions/PayA/PayA.proxy.xml";
    MakeDirs(mDir / "patch/extensions/PayA");
    MakeDirs(mDir / "patch/extensions/runtime");
    WriteFile(helper, "#!/bin/sh\n");
    WriteFile(proxy, "<proxy/>");
    ASSERT_EQ(chown(helper.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(helper.c_str(), 04755), 0);
    ASSERT_EQ(chown(proxy.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(proxy.c_str(), 0666), 0);
    MakeDirs(mDir / "Installers/SID/extensions/PayA");
    const std::string copy = mDir / "Installers/SID/extensions/PayA/PayA.proxy.xml";
    WriteFile(copy, "old");
    ASSERT_EQ(chmod(copy.c_str(), 0644), 0);

    FileSystemPath media(mDir / "patch/extensions");
    FileSystemPath destination(mDir / "Installers/SID");
    destination.AppendUTF8Segment("..").AppendUTF8Segment("R2");
    mEngine->PatchRuntime(media, destination);
    FileSystemPath proxyPath(proxy);
    FileSystemPath sessionExtensions(mDir / "Installers/SID/extensions");
    EXPECT_TRUE(PayloadsManagerUtils::BlindCopyProxyFile(proxyPath, sessionExtensions));

    struct stat info {};
    ASSERT_EQ(lstat((mDir / "Installers/R2/helper").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat(copy.c_str(), &info), 0);
    EXPECT_EQ(ReadFile(copy), "<proxy/>");
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(RuntimeTest, NoRuntimeFolderCopiesNothing) {
    FileSystemPath media(mDir / "patch/extensions");
    FileSystemPath destination(mDir / "Installers/R2");
    mEngine->PatchRuntime(media, destination);
    EXPECT_FALSE(std::filesystem::exists(mDir / "Installers"));
}

TEST(PlainPathSegmentTest, OnlyOneOrdinaryNameQualifies) {
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {{"{6F1A-22}", true}, {"SID 1", true}, {"..a", true}, {"", false}, {".", false},
                 {"..", false},       {"a/b", false},  {"/", false},  {std::string("a\0b", 3), false}};
    for (const Case& c : cases) EXPECT_EQ(PayloadsManagerUtils::IsPlainPathSegment(c.name), c.plain) << c.name;
}

}  // namespace
