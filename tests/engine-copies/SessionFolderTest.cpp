// The installer session's side of the copies: a folder of the session that is a link (left there
// by an earlier run, say) or another user's is never written through, nor deleted in; a link or a
// folder at a file's name is replaced, never followed; and a copy for which the session's volume
// has no room writes nothing.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "PayloadsManager.h"
#include "PayloadsManagerUtils.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "TreeCheck.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kNeverFollowed[] = ": it is a symbolic link or no folder, and is never followed";

class SessionFolders : public enginetest::EngineTest {
protected:
    void SetUp() override {
        enginetest::EngineTest::SetUp();
        MakeDirs(Ext() + "/PayA");
        WriteFile(Ext() + "/PayA/PayA.proxy.xml", "proxy");
        WriteFile(Ext() + "/a.data", "a");
        // A folder of root's outside the session, holding a file of the proxy copy's name.
        MakeDirs(Outside());
        WriteFile(Outside() + "/PayA.proxy.xml", "root's own");
        WriteFile(Outside() + "/a.data", "root's own");
        MakeDirs(Session());
        QLM_Logger_Start(true);
    }
    void TearDown() override {
        QLM_Logger_End();
        enginetest::EngineTest::TearDown();
    }

    std::string Ext() const { return mDir / "patch/extensions"; }
    std::string Session() const { return mDir / "Installers/SID"; }
    std::string Outside() const { return mDir / "outside"; }

    bool CopyProxy() {
        FileSystemPath proxy(Ext() + "/PayA/PayA.proxy.xml");
        FileSystemPath extensions(Session() + "/extensions");
        return PayloadsManagerUtils::BlindCopyProxyFile(proxy, extensions);
    }
    bool DeleteProxy() {
        FileSystemPath proxy(Ext() + "/PayA/PayA.proxy.xml");
        FileSystemPath extensions(Session() + "/extensions");
        return PayloadsManagerUtils::BlindDeleteProxyFile(proxy, extensions);
    }
    bool CopyData() {
        FileSystemPath media(Ext());
        FileSystemPath extensions(Session() + "/extensions");
        std::string suffix = ".data";
        return PayloadsManagerUtils::BlindCopyExtensions(media, extensions, suffix);
    }
    void ExpectOutsideUntouched() {
        EXPECT_EQ(testsupport::ReadTree(Outside()).size(), 2u);
        EXPECT_EQ(ReadFile(Outside() + "/PayA.proxy.xml"), "root's own");
        EXPECT_EQ(ReadFile(Outside() + "/a.data"), "root's own");
    }
};

// An earlier run copied a link of the patch folder into the session; the patch's folder of that
// name now holds the proxy file. Neither the copy nor the removal after a failed launch reaches
// through the link, at either level.
TEST_F(SessionFolders, ALinkWhereASessionFolderBelongsIsNeverFollowed) {
    struct Planted {
        const char* where;
        const char* folder;  // the session folder the log names
    } planted[] = {{"extensions/PayA", "extensions/PayA"}, {"extensions", "extensions"}};
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.where);
        testsupport::RemoveTree(Session() + "/extensions");
        MakeDirs(Session() + "/extensions");
        testsupport::RemoveTree(Session() + "/" + p.where);
        ASSERT_EQ(symlink(Outside().c_str(), (Session() + "/" + p.where).c_str()), 0);

        EXPECT_FALSE(CopyProxy());
        EXPECT_FALSE(DeleteProxy());
        EXPECT_FALSE(CopyData());
        ExpectOutsideUntouched();
        const std::string folder = "~/Installers/SID/" + std::string(p.folder);
        EXPECT_NE(Log().find("Nothing is copied into " + folder + kNeverFollowed), std::string::npos) << Log();
        EXPECT_NE(Log().find("Nothing is deleted in " + folder + kNeverFollowed), std::string::npos) << Log();
    }
}

// A folder of the session that another user owns is in that user's hands: nothing goes into it.
TEST_F(SessionFolders, AnotherUsersFolderInTheSessionReceivesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    MakeDirs(Session() + "/extensions/PayA");
    ASSERT_EQ(chown((Session() + "/extensions/PayA").c_str(), 65534, 65534), 0);

    EXPECT_FALSE(CopyProxy());
    EXPECT_TRUE(testsupport::ReadTree(Session() + "/extensions/PayA").empty());
    EXPECT_NE(Log().find("Nothing is copied into ~/Installers/SID/extensions/PayA: it is not root's folder"),
              std::string::npos)
        << Log();
}

// At a file's name the copy replaces whatever stands there: a link (replaced itself, its target
// untouched) or a folder with everything in it.
TEST_F(SessionFolders, ALinkOrAFolderAtAFilesNameIsReplacedNeverFollowed) {
    MakeDirs(Session() + "/extensions/PayA/PayA.proxy.xml/inner");
    WriteFile(Session() + "/extensions/PayA/PayA.proxy.xml/inner/f", "f");
    ASSERT_EQ(symlink((Outside() + "/a.data").c_str(), (Session() + "/extensions/a.data").c_str()), 0);

    EXPECT_TRUE(CopyProxy());
    EXPECT_TRUE(CopyData());
    ExpectOutsideUntouched();
    const auto tree = testsupport::ReadTree(Session() + "/extensions");
    EXPECT_EQ(testsupport::UnsafeEntries(tree, geteuid()), std::vector<std::string>());
    EXPECT_EQ(ReadFile(Session() + "/extensions/a.data"), "a");
    EXPECT_EQ(ReadFile(Session() + "/extensions/PayA/PayA.proxy.xml"), "proxy");
    EXPECT_EQ(tree.size(), 3u);  // PayA, its proxy file, a.data: nothing of the old folder is left
}

// A file's size is what its copy writes, whatever the proxy file says: a sparse file larger than
// the session's volume has room for is not copied, and nothing else of the tree either.
TEST_F(SessionFolders, ACopyTheVolumeHasNoRoomForWritesNothing) {
    struct statvfs volume {};
    ASSERT_EQ(statvfs(Session().c_str(), &volume), 0);
    const unsigned long long room = static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
    // Twice the room and a GiB more: other tests on the machine free space meanwhile, never that much.
    const off_t size = static_cast<off_t>(2 * room + (1ull << 30));
    const std::string big = Ext() + "/big.data";
    WriteFile(big, "");
    if (truncate(big.c_str(), size) != 0) GTEST_SKIP() << "this file system keeps no file of that size";
    if (truncate((Ext() + "/PayA/PayA.proxy.xml").c_str(), size) != 0)
        GTEST_SKIP() << "this file system keeps no file of that size";

    // In a child that may write no file past 1 MiB, so that a copy made in spite of the check
    // fails there instead of filling the volume.
    pid_t child = fork();
    if (child == 0) {
        struct rlimit limit {1 << 20, 1 << 20};
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(70);
        _exit((CopyData() ? 1 : 0) + (CopyProxy() ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto tree = testsupport::ReadTree(Session() + "/extensions");
    EXPECT_EQ(tree.count("big.data"), 0u);
    EXPECT_EQ(tree.count("a.data"), 0u);
    EXPECT_EQ(tree.count("PayA/PayA.proxy.xml"), 0u);
    EXPECT_NE(Log().find("Not copying ~/patch/extensions: the volume of ~/Installers/SID/extensions has no room for its"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("Not copying ~/patch/extensions/PayA/PayA.proxy.xml: the volume of "
                         "~/Installers/SID/extensions/PayA has no room for its"),
              std::string::npos)
        << Log();
}

}  // namespace
