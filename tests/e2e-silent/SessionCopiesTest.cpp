// Silent runs on patch folders that another user owns, or that came from a FAT stick: what the run
// copies into the installer session and R2 is root's and closed to others; a link, a FIFO, a
// socket, a tree too deep or too long to copy whole makes the copy incomplete, which launches
// nothing and fails the patch with 28; a link an earlier run left in the session is never
// followed; and the disk-space check counts the bytes the copies write.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileTreeCopy.h"
#include "SilentRunFixture.h"
#include "TestSupport.h"
#include "TreeCheck.h"

namespace e2esilent {
namespace {

using testsupport::MakeDirs;
using testsupport::WriteFile;

const char* const kSuccessReport = "{\"result\":0,\"message\":null}";
const char kRootSecret[] = "ROOT SECRET";

std::string Folder(const std::string& code) { return code.substr(1, code.size() - 2); }

class SessionCopies : public SilentRun {
protected:
    void SetUp() override {
        SilentRun::SetUp();
        if (IsSkipped()) return;
        InstallBase("S1", "C1", 1000);
    }
    std::string Ext() const { return Extensions(); }
    std::string SessionExt() const { return Session("S1") + "/extensions"; }
    std::string ProxyCopy() const { return SessionExt() + "/" + Folder(kPatch) + "/" + Folder(kPatch) + ".proxy.xml"; }

    // A folder of root's alone, holding what no other user may read.
    std::string RootOnly() {
        const std::string folder = mRun->root() + "/private";
        MakeDirs(folder);
        WriteFile(folder + "/secret.data", kRootSecret);
        chmod(folder.c_str(), 0700);
        return folder;
    }

    // Nothing in the session's "extensions" or in R2 is a link, another user's, open to others, or
    // root's secret.
    void ExpectSessionSafe() { ExpectCopiesSafe({SessionExt(), R2()}, kRootSecret); }
};

// The patch folder of another user, with files as a FAT stick gives them (0777), set-id and
// sticky bits, and an open folder in the runtime.
TEST_F(SessionCopies, AnOpenPatchFolderOfAnotherUserGivesCopiesOfRootsThatNobodyElseMayWrite) {
    const std::string proxy = AddPatch(kPatch);
    const struct {
        const char* file;
        unsigned mode;
    } files[] = {{"open.data", 0666},    {"all.data", 0777},       {"sticky.data", 01777},
                 {"runtime/tool", 04777}, {"runtime/readme", 0644}, {"runtime/open/run.sh", 0777}};
    MakeDirs(Ext() + "/runtime/open");
    for (const auto& f : files) {
        WriteFile(Ext() + "/" + f.file, f.file);
        chmod((Ext() + "/" + f.file).c_str(), f.mode);
    }
    chmod((Ext() + "/runtime/open").c_str(), 0777);
    chmod(proxy.c_str(), 0666);
    GiveToNobody(Ext());

    ExpectEnd(RunSilent(), 0, kSuccessReport);
    EXPECT_EQ(Calls("S1").size(), 1u);
    ExpectSessionSafe();
    const auto session = testsupport::ReadTree(SessionExt());
    const auto runtime = testsupport::ReadTree(R2());
    EXPECT_EQ(session.at("open.data").mode, 0644u);
    EXPECT_EQ(session.at("all.data").mode, 0755u);
    EXPECT_EQ(session.at("sticky.data").mode, 0755u);
    EXPECT_EQ(session.at("runtime/open").mode, 0755u);
    EXPECT_EQ(session.at(Folder(kPatch) + "/" + Folder(kPatch) + ".proxy.xml").mode, 0644u);
    EXPECT_EQ(runtime.at("tool").mode, 0755u);
    EXPECT_EQ(runtime.at("tool").text, "runtime/tool");
    EXPECT_EQ(runtime.at("readme").mode, 0644u);
    EXPECT_EQ(runtime.at("open").mode, 0755u);
    EXPECT_EQ(runtime.at("open/run.sh").mode, 0755u);
}

struct Incomplete {
    const char* what;
    std::function<void(SessionCopies&, const std::string& ext, const std::string& secret)> make;
    std::string why;  // the end of the refusal's log line
};

// Whatever the copy cannot take whole, the installer host would install without: the patch fails
// with 28 and its proxy file's copy is taken out again, as after a failed launch, and nothing is
// launched. Once the patch folder is whole again, the next run installs it.
TEST_F(SessionCopies, ACopyThatCannotBeCompleteLaunchesNothing) {
    AddPatch(kPatch);
    const std::string kLink = ": it is a symbolic link, which is never followed or copied";
    const std::string kNotPlain = ": it is no regular file or folder";
    // A folder name that would write an entry of its own into root's log, were it written raw.
    const std::string kForgedFolder = "sub\n2026-01-01 00:00:00 [1] QLM: _info_: FORGED LINE";
    const Incomplete cases[] = {
        {"the runtime folder a link to a folder of root's",
         [](SessionCopies&, const std::string& ext, const std::string& secret) {
             symlink(secret.c_str(), (ext + "/runtime").c_str());
         },
         "/runtime" + kLink},
        {"a .data link to a file of root's",
         [](SessionCopies&, const std::string& ext, const std::string& secret) {
             symlink((secret + "/secret.data").c_str(), (ext + "/shadowlink.data").c_str());
         },
         "/shadowlink.data" + kLink},
        {"a link in the runtime folder",
         [](SessionCopies&, const std::string& ext, const std::string&) {
             MakeDirs(ext + "/runtime");
             symlink("/etc", (ext + "/runtime/etclink").c_str());
         },
         "/runtime/etclink" + kLink},
        {"a link in a folder whose name holds a line break",
         [&](SessionCopies&, const std::string& ext, const std::string&) {
             MakeDirs(ext + "/" + kForgedFolder);
             symlink("/etc", (ext + "/" + kForgedFolder + "/link.data").c_str());
         },
         "/sub\\x0a2026-01-01 00:00:00 [1] QLM: _info_: FORGED LINE/link.data" + kLink},
        {"a FIFO named .data",
         [](SessionCopies&, const std::string& ext, const std::string&) { mkfifo((ext + "/race.data").c_str(), 0666); },
         "/race.data" + kNotPlain},
        {"a socket named .data",
         [](SessionCopies&, const std::string& ext, const std::string&) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, (ext + "/sock.data").c_str(), sizeof address.sun_path - 1);
             bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             close(fd);
         },
         "/sock.data" + kNotPlain},
        {"300 nested folders",
         [](SessionCopies&, const std::string& ext, const std::string&) {
             testsupport::MakeNested(ext, "d", 300, "x.data");
         },
         ": it lies deeper than 256 folders"},
        {"40 nested folders of long names",
         [](SessionCopies&, const std::string& ext, const std::string&) {
             testsupport::MakeNested(ext, std::string(200, 'n'), 40, "x.data");
         },
         ": its copy's path would be longer than 1024 bytes"},
    };
    const std::string secret = RootOnly();
    for (const Incomplete& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before =
            std::filesystem::exists(mRun->logPath()) ? testsupport::ReadFile(mRun->logPath()) : std::string();
        c.make(*this, Ext(), secret);
        GiveToNobody(Ext());

        testsupport::RunResult result = RunSilent();
        ExpectEnd(result, 28, kFailedReport);
        EXPECT_TRUE(Calls("S1").empty());
        const std::string log = result.log.substr(before.size());
        EXPECT_NE(log.find(std::string("Cannot install ") + kPatch +
                           ": its files could not all be copied into installer session S1"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
        for (const std::string& line : testsupport::SplitLines(log))
            EXPECT_NE(line.compare(0, 24, "2026-01-01 00:00:00 [1] "), 0) << line;
        EXPECT_FALSE(std::filesystem::exists(ProxyCopy()));
        ExpectSessionSafe();

        // The patch folder whole again.
        for (const std::string& made : {std::string("runtime"), std::string("shadowlink.data"),
                                        std::string("race.data"), std::string("sock.data"), std::string("d"),
                                        kForgedFolder})
            testsupport::RemoveTree(Ext() + "/" + made);
        // Too long a path for the system's calls: removed folder by folder.
        FileTreeCopy::RemoveTree(Ext() + "/" + std::string(200, 'n'));
    }
    ExpectEnd(RunSilent(), 0, kSuccessReport);
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(ProxyCopy()));
}

// An earlier run copied the patch folder's link Evil.data into the session as a link to a folder
// of root's. The patch's folder of that name now holds its proxy file: the run refuses the link,
// writes nothing through it (neither the proxy copy nor its removal after the failure), and
// launches nothing.
TEST_F(SessionCopies, ALinkAnEarlierRunLeftInTheSessionIsNeverFollowed) {
    hostfixture::Patch patch;
    patch.code = kPatch;
    patch.parentCode = kBaseCode;
    patch.folderName = "Evil.data";
    hostfixture::AddPatch(mRun->patchFolder(), patch);
    GiveToNobody(Ext());
    const std::string outside = mRun->root() + "/Library/Preferences";
    MakeDirs(outside);
    WriteFile(outside + "/Evil.data.proxy.xml", "root's own");
    MakeDirs(SessionExt());
    ASSERT_EQ(symlink(outside.c_str(), (SessionExt() + "/Evil.data").c_str()), 0);

    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 28, kFailedReport);
    EXPECT_TRUE(Calls("S1").empty());
    const auto left = testsupport::ReadTree(outside);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left.at("Evil.data.proxy.xml").text, "root's own");
    const std::string refused = SessionExt() + "/Evil.data: it is a symbolic link or no folder, and is never followed";
    EXPECT_NE(result.log.find("Nothing is copied into " + refused), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("Nothing is deleted in " + refused), std::string::npos) << result.log;
}

// A .data file as large as the volume's free space, sparse on the patch folder's side, with a
// proxy file that states one byte: the run counts what its copies will write and ends with 25
// before anything is copied or launched.
TEST_F(SessionCopies, TheDiskSpaceCheckCountsWhatTheCopiesWrite) {
    AddPatch(kPatch, "1.0.1", kBaseCode, "1");
    struct statvfs volume {};
    ASSERT_EQ(statvfs(mRun->root().c_str(), &volume), 0);
    const std::string big = Ext() + "/big.data";
    WriteFile(big, "");
    if (truncate(big.c_str(), static_cast<off_t>(volume.f_bavail * volume.f_frsize)) != 0)
        GTEST_SKIP() << "this file system keeps no file of that size";
    GiveToNobody(Ext());

    testsupport::RunResult result = RunSilent();
    ExpectEnd(result, 25, kTryAgainReport);
    EXPECT_TRUE(Calls("S1").empty());
    EXPECT_FALSE(std::filesystem::exists(SessionExt() + "/big.data"));
    EXPECT_EQ(result.log.find("Called BlindCopyProxyFile"), std::string::npos) << result.log;
}

}  // namespace
}  // namespace e2esilent
