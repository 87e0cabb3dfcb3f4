// What the session copies refuse, and what they do instead: a link, a FIFO, a socket or a device
// where the copy would take a file, an entry that changed since its folder was listed, a folder
// on another file system, a session folder that is a link or another user's. Nothing is followed
// or copied from outside the patch folder, no open waits, each refusal leaves its log line, and
// the copy reports that it is incomplete.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "FileTreeCopy.h"
#include "PayloadsManager.h"
#include "PayloadsManagerUtils.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "TreeCheck.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kSecret[] = "SECRET";
const char kLinkRefused[] = ": it is a symbolic link, which is never followed or copied";

class CopyRefusal;

struct Case {
    const char* what;
    std::function<void(CopyRefusal&)> make;    // plants it in the patch folder
    std::function<bool(CopyRefusal&)> copy;    // the copy that meets it
    std::string refused;                        // the path the log names, below the test's folder
};

class CopyRefusal : public enginetest::EngineTest {
protected:
    void SetUp() override {
        enginetest::EngineTest::SetUp();
        LayOut();
        QLM_Logger_Start(true);
    }
    void TearDown() override {
        QLM_Logger_End();
        enginetest::EngineTest::TearDown();
    }

    // The patch folder, and what its owner may not read: a folder of root's alone.
    void LayOut() {
        MakeDirs(Ext() + "/PayA");
        MakeDirs(Ext() + "/PayC");
        WriteFile(Ext() + "/PayA/PayA.proxy.xml", "proxy");
        WriteFile(Ext() + "/a.data", "a");
        WriteFile(Ext() + "/PayC/c.data", "c");
        MakeDirs(Secret() + "/inner");
        WriteFile(Secret() + "/secret.data", kSecret);
        WriteFile(Secret() + "/inner/x.data", kSecret);
        WriteFile(Secret() + "/PayL.proxy.xml", kSecret);
        chmod(Secret().c_str(), 0700);
    }

public:
    // The lambdas of the case tables use these.
    std::string In(const std::string& relative) const { return mDir / relative; }
    std::string Ext() const { return mDir / "patch/extensions"; }
    std::string Secret() const { return mDir / "secret"; }
    std::string Session() const { return mDir / "session"; }

    bool CopyData(const std::string& source, const std::string& destination,
                  PayloadsManagerUtils::CopyCache* cache = nullptr) {
        FileSystemPath from(source);
        FileSystemPath to(destination);
        std::string suffix = ".data";
        return PayloadsManagerUtils::BlindCopyExtensions(from, to, suffix, cache);
    }
    bool CopyRuntime() {
        FileSystemPath media(Ext());
        FileSystemPath to(Session() + "/R2");
        return mEngine->PatchRuntime(media, to);
    }
    bool CopyProxy(const std::string& proxy) {
        FileSystemPath from(proxy);
        FileSystemPath to(Session() + "/extensions");
        return PayloadsManagerUtils::BlindCopyProxyFile(from, to);
    }


    // Nothing in the session is a link, another user's, open to others or from outside the patch
    // folder.
    void ExpectSessionClean() {
        const auto tree = testsupport::ReadTree(Session());
        EXPECT_EQ(testsupport::UnsafeEntries(tree, geteuid()), std::vector<std::string>());
        EXPECT_EQ(testsupport::FilesHolding(tree, kSecret), std::vector<std::string>());
    }

    // The case's copy into an empty session fails, leaves it clean and logs why.
    void ExpectRefused(const Case& c, const std::string& why) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(Session());
        c.make(*this);
        EXPECT_FALSE(c.copy(*this));
        ExpectSessionClean();
        EXPECT_NE(Log().find("Not copying ~/" + c.refused + why), std::string::npos) << Log();
    }
};

TEST_F(CopyRefusal, ALinkIsNeverFollowedOrCopiedWhereverTheCopyWouldTakeIt) {
    auto data = [](CopyRefusal& t) { return t.CopyData(t.Ext(), t.Session() + "/extensions"); };
    auto runtime = [](CopyRefusal& t) { return t.CopyRuntime(); };
    const Case cases[] = {
        {"a .data link to a file outside",
         [](CopyRefusal& t) { symlink((t.Secret() + "/secret.data").c_str(), (t.Ext() + "/shadow.data").c_str()); },
         data, "patch/extensions/shadow.data"},
        {"a .data link to a folder outside",
         [](CopyRefusal& t) { symlink(t.Secret().c_str(), (t.Ext() + "/Evil.data").c_str()); }, data,
         "patch/extensions/Evil.data"},
        {"a .data link to a file of the patch folder",
         [](CopyRefusal& t) { symlink("a.data", (t.Ext() + "/again.data").c_str()); }, data,
         "patch/extensions/again.data"},
        {"the extensions folder a link",
         [](CopyRefusal& t) { symlink(t.Secret().c_str(), (t.In("patch/linked")).c_str()); },
         [](CopyRefusal& t) { return t.CopyData(t.In("patch/linked"), t.Session() + "/extensions"); },
         "patch/linked"},
        {"a link on the way to the patch folder",
         [](CopyRefusal& t) { symlink(t.In("patch").c_str(), t.In("via").c_str()); },
         [](CopyRefusal& t) { return t.CopyData(t.In("via/extensions"), t.Session() + "/extensions"); },
         "via/extensions"},
        {"a link inside the runtime folder",
         [](CopyRefusal& t) {
             MakeDirs(t.Ext() + "/runtime");
             symlink(t.Secret().c_str(), (t.Ext() + "/runtime/etclink").c_str());
         },
         runtime, "patch/extensions/runtime/etclink"},
        {"the runtime folder a link",
         [](CopyRefusal& t) {
             testsupport::RemoveTree(t.Ext() + "/runtime");
             symlink(t.Secret().c_str(), (t.Ext() + "/runtime").c_str());
         },
         runtime,
         "patch/extensions/runtime"},
        {"a payload folder a link",
         [](CopyRefusal& t) { symlink(t.Secret().c_str(), (t.Ext() + "/PayL").c_str()); },
         [](CopyRefusal& t) { return t.CopyProxy(t.Ext() + "/PayL/PayL.proxy.xml"); },
         "patch/extensions/PayL/PayL.proxy.xml"},
    };
    for (const Case& c : cases) ExpectRefused(c, kLinkRefused);
}

TEST_F(CopyRefusal, FifosSocketsAndDevicesAreRefusedWithoutWaiting) {
    auto data = [](CopyRefusal& t) { return t.CopyData(t.Ext(), t.Session() + "/extensions"); };
    const Case cases[] = {
        {"a FIFO", [](CopyRefusal& t) { mkfifo((t.Ext() + "/pipe.data").c_str(), 0666); }, data,
         "patch/extensions/pipe.data"},
        {"a socket",
         [](CopyRefusal& t) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             std::string path = t.Ext() + "/sock.data";
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             close(fd);
         },
         data, "patch/extensions/sock.data"},
        {"a FIFO in the runtime folder",
         [](CopyRefusal& t) {
             MakeDirs(t.Ext() + "/runtime");
             mkfifo((t.Ext() + "/runtime/pipe").c_str(), 0666);
         },
         [](CopyRefusal& t) { return t.CopyRuntime(); }, "patch/extensions/runtime/pipe"},
        {"a device",
         [](CopyRefusal& t) { mknod((t.Ext() + "/zero.data").c_str(), S_IFCHR | 0666, makedev(1, 5)); }, data,
         "patch/extensions/zero.data"},
    };
    for (const Case& c : cases) {
        ExpectRefused(c, ": it is no regular file or folder");
        unlink((mDir / c.refused).c_str());
    }
}

// What the copy does not take is not looked at: a link, a FIFO or a socket whose name does not
// end with the suffix fails nothing.
TEST_F(CopyRefusal, WhatTheCopyDoesNotTakeIsNotLookedAt) {
    symlink(Secret().c_str(), (Ext() + "/notes").c_str());
    mkfifo((Ext() + "/pipe").c_str(), 0666);
    EXPECT_TRUE(CopyData(Ext(), Session() + "/extensions"));
    ExpectSessionClean();
    EXPECT_EQ(ReadFile(Session() + "/extensions/a.data"), "a");
    EXPECT_EQ(Log().find("Not copying"), std::string::npos) << Log();
}

// The launches of one pass copy from one listing of the patch folder. An entry that is not what
// that listing saw when a later copy opens it is refused: a file swapped for a link, a FIFO or a
// folder, a file of another size, a folder swapped for a link or for another folder.
TEST_F(CopyRefusal, AnEntryThatChangedSinceTheListingIsRefused) {
    struct Change {
        const char* what;
        std::function<void(CopyRefusal&)> make;
        std::string refused;
        const char* why;
    };
    const char* const kChanged = ": it changed since its folder was listed";
    const Change changes[] = {
        {"a file swapped for a link to a file outside",
         [](CopyRefusal& t) {
             unlink((t.Ext() + "/a.data").c_str());
             symlink((t.Secret() + "/secret.data").c_str(), (t.Ext() + "/a.data").c_str());
         },
         "patch/extensions/a.data", kChanged},
        {"a file swapped for a FIFO",
         [](CopyRefusal& t) {
             unlink((t.Ext() + "/a.data").c_str());
             mkfifo((t.Ext() + "/a.data").c_str(), 0666);
         },
         "patch/extensions/a.data", kChanged},
        {"a file swapped for an open folder",
         [](CopyRefusal& t) {
             unlink((t.Ext() + "/a.data").c_str());
             MakeDirs(t.Ext() + "/a.data/inner");
             WriteFile(t.Ext() + "/a.data/inner/run.sh", "run");
             chmod((t.Ext() + "/a.data").c_str(), 0777);
         },
         "patch/extensions/a.data", kChanged},
        {"a file that grew", [](CopyRefusal& t) { WriteFile(t.Ext() + "/a.data", "a and more"); },
         "patch/extensions/a.data", kChanged},
        {"a file swapped for another",
         [](CopyRefusal& t) {
             WriteFile(t.Ext() + "/z.other", "z");
             rename((t.Ext() + "/z.other").c_str(), (t.Ext() + "/a.data").c_str());
         },
         "patch/extensions/a.data", kChanged},
        {"a folder swapped for a link to a folder outside",
         [](CopyRefusal& t) {
             rename((t.Ext() + "/PayC").c_str(), t.In("PayC.old").c_str());
             symlink(t.Secret().c_str(), (t.Ext() + "/PayC").c_str());
         },
         "patch/extensions/PayC", kChanged},
        {"a folder swapped for another folder",
         [](CopyRefusal& t) {
             rename((t.Ext() + "/PayC").c_str(), t.In("PayC.old").c_str());
             MakeDirs(t.Ext() + "/PayC");
             WriteFile(t.Ext() + "/PayC/c.data", "c");
         },
         "patch/extensions/PayC", kChanged},
        {"the extensions folder swapped for another",
         [](CopyRefusal& t) {
             rename(t.Ext().c_str(), t.In("extensions.old").c_str());
             MakeDirs(t.Ext());
         },
         "patch/extensions", ": it changed since it was listed"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        for (const char* made : {"patch/extensions", "PayC.old", "extensions.old", "session"})
            testsupport::RemoveTree(mDir / made);
        LayOut();
        PayloadsManagerUtils::CopyCache cache;
        EXPECT_TRUE(CopyData(Ext(), Session() + "/first", &cache));
        c.make(*this);
        EXPECT_FALSE(CopyData(Ext(), Session() + "/second", &cache));
        ExpectSessionClean();
        EXPECT_FALSE(testsupport::ReadTree(Session() + "/second").count("a.data/inner/run.sh"));
        EXPECT_NE(Log().find("Not copying ~/" + c.refused + c.why), std::string::npos) << Log();
    }
}

// The patch folder's owner chooses how deep and how long its names go: a log line names a path
// longer than any path may be by its last 1,024 bytes.
TEST_F(CopyRefusal, ALogLineNamesAPathLongerThanAnyPathMayBeByItsEnd) {
    const std::string name(200, 'n');
    testsupport::MakeNested(Ext(), name, 40, "x.data");
    EXPECT_FALSE(CopyData(Ext(), Session() + "/extensions"));
    FileTreeCopy::RemoveTree(Ext() + "/" + name);  // too long a path for the system's calls
    const std::string log = Log();
    for (const std::string& line : testsupport::SplitLines(log)) EXPECT_LT(line.size(), 2300u) << line.substr(0, 300);
    // The first folder the copy cannot make, named by its last 1,024 bytes.
    std::string refused = mDir / "session/extensions";
    while (refused.size() <= 1024) refused += "/" + name;
    EXPECT_NE(ReadFile(Root() + "/tmp/qlm.log")
                  .find("Nothing is copied into ..." + refused.substr(refused.size() - 1024) +
                        ": its copy's path would be longer than 1024 bytes\n"),
              std::string::npos)
        << log;
}

// A file system mounted inside the patch folder (one in user space, say) could hold a read as long
// as it likes: a copy does not enter it.
TEST_F(CopyRefusal, AFolderOfAnotherFileSystemIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    MakeDirs(Ext() + "/mounted");
    MakeDirs(Ext() + "/runtime");
    QLM_Logger_End();
    pid_t child = fork();
    if (child == 0) {
        // In a mount namespace of its own, so the mounts end with the child.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (Ext() + "/mounted").c_str(), "tmpfs", 0, nullptr) != 0 ||
            mount("tmpfs", (Ext() + "/runtime").c_str(), "tmpfs", 0, nullptr) != 0)
            _exit(70);
        WriteFile(Ext() + "/mounted/m.data", "m");
        WriteFile(Ext() + "/runtime/tool", "t");
        QLM_Logger_Start(true);
        const bool data = CopyData(Ext(), Session() + "/extensions");
        const bool runtime = CopyRuntime();
        QLM_Logger_End();
        _exit((data ? 1 : 0) + (runtime ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 70) GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto tree = testsupport::ReadTree(Session());
    EXPECT_EQ(tree.count("extensions/mounted/m.data"), 0u);
    EXPECT_EQ(tree.count("R2/tool"), 0u);
    const std::string why = ": it lies on another file system than the folder that holds it";
    EXPECT_NE(Log().find("Not copying ~/patch/extensions/mounted" + why), std::string::npos) << Log();
    EXPECT_NE(Log().find("Not copying ~/patch/extensions/runtime" + why), std::string::npos) << Log();
    QLM_Logger_Start(true);
}

}  // namespace
