/*
 * Checks FileSystemUtils::CopyFile on real files, folders and links in a temporary directory, by
 * reading back contents, link targets, modes, times and owners. A fixture builds the same source
 * tree before each test, and its comparison helper repeats that tree's values as literals, so the
 * two must change together. The tests then vary the destination: missing, a link, an existing file
 * or folder, or a place inside or around the source. Those that hand files to another owner need
 * root and are skipped otherwise. One test runs the copy in a child process that is paused at its
 * name changes, so that the test can interfere midway.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileSystemUtils.h"
#include "SyscallFilter.h"
#include "TestSupport.h"

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

FileSystemPath P(const std::string& text) { return FileSystemPath(text); }

// Looks at a link itself rather than at what it points to. A failure is recorded but does not end
// the test, and the caller then gets a zeroed structure.
struct stat Lstat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::string LinkTarget(const std::string& path) {
    char buffer[4096];
    // readlink does not terminate the text, so the string is built from the returned length. On
    // failure the fixed text makes a comparison fail with a readable message.
    ssize_t got = readlink(path.c_str(), buffer, sizeof buffer);
    return got < 0 ? std::string("<not a link>") : std::string(buffer, static_cast<size_t>(got));
}

// Sets access and modification time alike. Without AT_SYMLINK_NOFOLLOW, stamping the link
// "relative" would change sub/data instead. The assertion ends only this helper on failure; the
// calling test goes on.
void SetTimes(const std::string& path, time_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A tree of files, folders and links with distinct modes and times.
class CopyTree : public ::testing::Test {
protected:
    void SetUp() override {
        src = dir / "src";
        MakeDirs(src + "/sub/deeper");
        MakeDirs(dir / "outside");
        WriteFile(src + "/tool", "#!/bin/sh\n");
        WriteFile(src + "/sub/data", "payload");
        WriteFile(src + "/sub/deeper/leaf", "");
        WriteFile(dir / "outside/secret", "outside");
        // The three links cover different mistakes: a relative target must be copied as text, the
        // absolute one would pull in the outside folder if followed, and the dangling one has
        // nothing to follow at all.
        ASSERT_EQ(symlink("sub/data", (src + "/relative").c_str()), 0);
        ASSERT_EQ(symlink((dir / "outside").c_str(), (src + "/sub/escape").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (src + "/dangling").c_str()), 0);
        ASSERT_EQ(chmod((src + "/tool").c_str(), 0751), 0);
        ASSERT_EQ(chmod((src + "/sub/data").c_str(), 0604), 0);
        ASSERT_EQ(chmod((src + "/sub").c_str(), 0750), 0);
        // Times come last, once all entries exist, because creating an entry in a folder updates
        // that folder's modification time.
        SetTimes(src + "/tool", 1000000000);
        SetTimes(src + "/sub/data", 1100000000);
        SetTimes(src + "/relative", 1200000000);
        SetTimes(src + "/sub/deeper", 1300000000);
        SetTimes(src + "/sub", 1400000000);
        SetTimes(src, 1500000000);
    }

    // Compares a copy with the values SetUp gave the source. Links are compared by their target
    // text, so a link that had been turned into a file or folder shows up as "<not a link>". The
    // mask 07777 drops the file type and keeps the permission, set-id and sticky bits.
    void ExpectCopyOfSource(const std::string& copy) {
        EXPECT_EQ(ReadFile(copy + "/tool"), "#!/bin/sh\n");
        EXPECT_EQ(ReadFile(copy + "/sub/data"), "payload");
        EXPECT_EQ(ReadFile(copy + "/sub/deeper/leaf"), "");
        EXPECT_EQ(LinkTarget(copy + "/relative"), "sub/data");
        EXPECT_EQ(LinkTarget(copy + "/sub/escape"), dir / "outside");
        EXPECT_EQ(LinkTarget(copy + "/dangling"), "nowhere");
        EXPECT_EQ(Lstat(copy + "/tool").st_mode & 07777, 0751u);
        EXPECT_EQ(Lstat(copy + "/sub/data").st_mode & 07777, 0604u);
        EXPECT_EQ(Lstat(copy + "/sub").st_mode & 07777, 0750u);
        EXPECT_EQ(Lstat(copy + "/tool").st_mtime, 1000000000);
        EXPECT_EQ(Lstat(copy + "/sub/data").st_mtime, 1100000000);
        EXPECT_EQ(Lstat(copy + "/relative").st_mtime, 1200000000);
        // The folder times also prove an order inside the copy: a folder must get its time after
        // its entries are in place. Had sub been stamped before data was created in it, it would
        // show the current time instead of 1400000000.
        EXPECT_EQ(Lstat(copy + "/sub/deeper").st_mtime, 1300000000);
        EXPECT_EQ(Lstat(copy + "/sub").st_mtime, 1400000000);
        EXPECT_EQ(Lstat(copy).st_mtime, 1500000000);
    }

    TempDir dir;
    std::string src;
};

}  // namespace

TEST_F(CopyTree, ToAMissingDestinationCopiesEverythingLinksAsLinks) {
    // With no destination there is nothing to keep, so even with the flag true the copy must carry
    // the source's modes and times.
    ASSERT_TRUE(FileSystemUtils::CopyFile(P(src), P(dir / "copy"), true));
    ExpectCopyOfSource(dir / "copy");
    EXPECT_EQ(ReadFile(dir / "outside/secret"), "outside");
}

TEST_F(CopyTree, SingleFilesAndLinksCopyAsThemselves) {
    ASSERT_TRUE(FileSystemUtils::CopyFile(P(src + "/tool"), P(dir / "tool"), false));
    EXPECT_EQ(ReadFile(dir / "tool"), "#!/bin/sh\n");
    EXPECT_EQ(Lstat(dir / "tool").st_mode & 07777, 0751u);
    // The source here is a link to a folder, and the result must be a link with the same target,
    // not a copy of the folder.
    ASSERT_TRUE(FileSystemUtils::CopyFile(P(src + "/sub/escape"), P(dir / "escape"), false));
    EXPECT_EQ(LinkTarget(dir / "escape"), dir / "outside");
}

TEST_F(CopyTree, ALinkAtTheDestinationIsLeftAloneAndAnsweredTrue) {
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "planted").c_str()), 0);
    // True here does not mean that anything was copied: the link keeps its target, and no tool
    // appears in the folder behind it.
    EXPECT_TRUE(FileSystemUtils::CopyFile(P(src), P(dir / "planted"), false));
    EXPECT_EQ(LinkTarget(dir / "planted"), dir / "outside");
    EXPECT_FALSE(FileSystemUtils::Exists(P(dir / "outside/tool")));

    // The same holds for a link to a file and with the flag set: writing through it would have
    // replaced the text of secret.
    ASSERT_EQ(symlink((dir / "outside/secret").c_str(), (dir / "filelink").c_str()), 0);
    EXPECT_TRUE(FileSystemUtils::CopyFile(P(src + "/tool"), P(dir / "filelink"), true));
    EXPECT_EQ(ReadFile(dir / "outside/secret"), "outside");
}

TEST_F(CopyTree, AnExistingFolderIsReplacedWithoutFollowingItsLinks) {
    MakeDirs(dir / "dest/old");
    WriteFile(dir / "dest/stale", "stale");
    // Links planted where the copy will write: the files behind them must stay as they are.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "dest/sub").c_str()), 0);
    // The two links collide with different kinds of source entry: dest/sub stands where a folder
    // is due, dest/tool where a file is due.
    ASSERT_EQ(symlink((dir / "outside/secret").c_str(), (dir / "dest/tool").c_str()), 0);

    ASSERT_TRUE(FileSystemUtils::CopyFile(P(src), P(dir / "dest"), false));
    ExpectCopyOfSource(dir / "dest");
    // Replacing is not merging: entries that only the old folder had must be gone afterwards.
    EXPECT_FALSE(FileSystemUtils::Exists(P(dir / "dest/old")));
    EXPECT_FALSE(FileSystemUtils::Exists(P(dir / "dest/stale")));
    EXPECT_EQ(ReadFile(dir / "outside/secret"), "outside");
    // Had the copy gone through the planted sub link, data would have landed in the outside
    // folder. The next check uses lstat, so a link to a folder would not pass for the real folder
    // expected there.
    EXPECT_FALSE(FileSystemUtils::Exists(P(dir / "outside/data")));
    EXPECT_TRUE(S_ISDIR(Lstat(dir / "dest/sub").st_mode));
}

// The contents come from the source either way. With true the replaced file's 0600 and 1234567890
// survive; with false the result has 0604 and 1100000000 from sub/data.
TEST_F(CopyTree, TheFlagChoosesWhoseModeAndTimeTheReplacementGets) {
    for (bool keepDestination : {true, false}) {
        SCOPED_TRACE(keepDestination);
        std::string dest = dir / (keepDestination ? "kept" : "fromsource");
        WriteFile(dest, "old");
        ASSERT_EQ(chmod(dest.c_str(), 0600), 0);
        SetTimes(dest, 1234567890);
        ASSERT_TRUE(FileSystemUtils::CopyFile(P(src + "/sub/data"), P(dest), keepDestination));
        EXPECT_EQ(ReadFile(dest), "payload");
        EXPECT_EQ(Lstat(dest).st_mode & 07777, keepDestination ? 0600u : 0604u);
        EXPECT_EQ(Lstat(dest).st_mtime, keepDestination ? 1234567890 : 1100000000);
    }
}

TEST_F(CopyTree, OwnerAndGroupTravelWhenRunningAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    WriteFile(dir / "owned", "old");
    ASSERT_EQ(chown((dir / "owned").c_str(), 65534, 65534), 0);
    // SetUp created tool as root, so an owner and group of 65534 on the result can only come from
    // the file that was replaced.
    ASSERT_TRUE(FileSystemUtils::CopyFile(P(src + "/tool"), P(dir / "owned"), true));
    EXPECT_EQ(Lstat(dir / "owned").st_uid, 65534u);
    EXPECT_EQ(Lstat(dir / "owned").st_gid, 65534u);
    EXPECT_EQ(ReadFile(dir / "owned"), "#!/bin/sh\n");
}

// Set-id bits belong to the owner they came with: a copy owned by someone else never has them.
TEST_F(CopyTree, SetIdBitsStayOnlyWithTheOwnerTheyCameWith) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Each case gives the source's owner, group and mode, then the mode its copy must have. The
    // copies belong to root, so 04755 from user 65534 becomes 0755 while root's own 04755 stays
    // whole. A foreign group alone is enough to lose the bit: owner 0 with group 65534 turns 02755
    // into 0755.
    struct Case {
        const char* name;
        bool folder;
        uid_t owner;
        gid_t group;
        mode_t mode;
        mode_t copied;
    } cases[] = {
        {"helper", false, 65534, 65534, 04755, 0755},   {"grouped", false, 65534, 65534, 02755, 0755},
        {"both", false, 65534, 65534, 06711, 0711},     {"shared", true, 65534, 65534, 02775, 0775},
        {"rootsetuid", false, 0, 0, 04755, 04755},      {"rootsetgid", true, 0, 0, 02755, 02755},
        {"othergroup", false, 0, 65534, 02755, 0755},   {"othergroupfolder", true, 0, 65534, 02775, 0775},
    };
    MakeDirs(dir / "setid");
    for (const Case& c : cases) {
        std::string path = dir / ("setid/" + std::string(c.name));
        if (c.folder)
            MakeDirs(path);
        else
            WriteFile(path, c.name);
        // Owner first: a change of owner clears the set-id bits.
        ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    // The whole folder at once, and each object on its own.
    ASSERT_TRUE(FileSystemUtils::CopyFile(P(dir / "setid"), P(dir / "copied"), true));
    // Every object is checked twice, once as part of the folder copied with the flag true and once
    // copied alone with it false, since neither route may let a set-id bit through.
    for (const Case& c : cases) {
        ASSERT_TRUE(FileSystemUtils::CopyFile(P(dir / ("setid/" + std::string(c.name))),
                                              P(dir / ("single-" + std::string(c.name))), false));
        for (const std::string& copy : {dir / ("copied/" + std::string(c.name)), dir / ("single-" + std::string(c.name))}) {
            EXPECT_EQ(Lstat(copy).st_uid, 0u) << copy;
            EXPECT_EQ(Lstat(copy).st_mode & 07777, c.copied) << copy;
        }
    }
}

// As root, a copy over an existing file of root's keeps that file's owner and adds no write
// permission for group or others. The set-id bits it ends up with, whether they come from the
// source or are kept from the destination, stay only when the contents came from root and root's
// group: never is another owner's or group's file made root's set-id program.
TEST_F(CopyTree, RootReplacingAFileOfRootsGivesNoOwnershipOrSetIdAway) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // The result column follows from the two modes and the flag. With false the source's mode
    // counts, less any group or other write bit the destination lacked: 0666 over 0644 gives 0644,
    // but 0664 over 0666 stays 0664. With true the destination's mode counts, and 04755 drops to
    // 0755 when the contents came from another owner or group.
    struct Case {
        const char* name;
        bool keepDestination;
        uid_t sourceOwner;
        gid_t sourceGroup;
        mode_t sourceMode;
        mode_t destinationMode;
        mode_t result;
    } cases[] = {
        {"a patch file everyone may write over a protected one", false, 65534, 65534, 0666, 0644, 0644},
        {"another owner's set-uid program", false, 65534, 65534, 04755, 0755, 0755},
        {"narrower permissions still travel", false, 65534, 65534, 0600, 0644, 0600},
        {"write permission the destination had may stay", false, 65534, 65534, 0664, 0666, 0664},
        {"root's own set-uid program over root's file", false, 0, 0, 04755, 0755, 04755},
        {"another group's set-gid program", false, 0, 65534, 02755, 0755, 0755},
        {"another owner's contents over root's set-uid program", true, 65534, 65534, 0644, 04755, 0755},
        {"another group's contents over root's set-gid program", true, 0, 65534, 0644, 02755, 0755},
        {"another group's contents over root's set-uid program", true, 0, 65534, 0644, 04755, 0755},
        {"root's own contents over root's set-id program", true, 0, 0, 0644, 06755, 06755},
    };
    // Both paths are used again in every round, so owner, mode and time are set anew each time.
    // The order matters: chown can clear set-id bits, so chmod follows it, and the times come
    // after the writing that would change them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "from", "new");
        ASSERT_EQ(chown((dir / "from").c_str(), c.sourceOwner, c.sourceGroup), 0);
        ASSERT_EQ(chmod((dir / "from").c_str(), c.sourceMode), 0);
        SetTimes(dir / "from", 1111111111);
        WriteFile(dir / "to", "old");
        ASSERT_EQ(chown((dir / "to").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod((dir / "to").c_str(), c.destinationMode), 0);
        SetTimes(dir / "to", 1222222222);

        ASSERT_TRUE(FileSystemUtils::CopyFile(P(dir / "from"), P(dir / "to"), c.keepDestination));
        EXPECT_EQ(ReadFile(dir / "to"), "new");
        EXPECT_EQ(Lstat(dir / "to").st_uid, 0u);
        EXPECT_EQ(Lstat(dir / "to").st_gid, 0u);
        EXPECT_EQ(Lstat(dir / "to").st_mode & 07777, c.result);
        EXPECT_EQ(Lstat(dir / "to").st_mtime, c.keepDestination ? 1222222222 : 1111111111);
    }
}

// The replacement has its attributes before it takes the destination's name: whatever stands at
// the name afterwards (here a hard link to another file) is never given them.
TEST_F(CopyTree, AttributesAreSetBeforeTheCopyTakesTheDestinationsName) {
    const std::string destination = dir / "dest";
    const std::string other = dir / "outside/secret";
    WriteFile(destination, "old");
    // The two modes differ so that a mix-up is visible: the flag is true, so the copy is due the
    // destination's 0751, and the other file would show that instead of 0600 if attributes were
    // applied by name too late.
    ASSERT_EQ(chmod(destination.c_str(), 0751), 0);
    ASSERT_EQ(chmod(other.c_str(), 0600), 0);
    const std::string source = src + "/sub/data";
    testsupport::SyscallFilter held;
    held.holdNameChanges = true;
    // The copy runs in a child so that this process can change the directory while the child is
    // held at a call.
    testsupport::FilteredChild child(held, [&] { FileSystemUtils::CopyFile(P(source), P(destination), true); });
    ASSERT_TRUE(child.Installed());
    bool swapped = false;
    while (child.NextHeldCall()) {
        // Until the destination reads "payload" the copy has not taken the name, so the child is
        // just let on to its next held call. The swap is done once, at the first stop where the
        // new contents are visible.
        if (swapped || ReadFile(destination) != "payload") continue;
        // The copy has the name: a hard link to another file takes it from the copy.
        ASSERT_EQ(link(other.c_str(), (dir / "planted").c_str()), 0);
        // link cannot replace an existing name, so the hard link is made beside the destination
        // and renamed over it.
        ASSERT_EQ(rename((dir / "planted").c_str(), destination.c_str()), 0);
        swapped = true;
    }
    ASSERT_TRUE(child.Wait());
    // Without this check the test would pass even if the swap had never happened.
    EXPECT_TRUE(swapped);
    EXPECT_EQ(Lstat(other).st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(other), "outside");
}

TEST_F(CopyTree, WhatCannotBeCopiedAnswersFalse) {
    // The failures differ in kind: a source that is missing, a destination whose parent folders do
    // not exist, and a parent that is a regular file.
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(dir / "missing"), P(dir / "copy"), true));
    EXPECT_FALSE(FileSystemUtils::Exists(P(dir / "copy")));
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(src), P(dir / "no/such/folder"), true));
    // A folder where the copy's parent should be.
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(src + "/tool"), P(src + "/tool/below"), true));

    // A FIFO is neither file, folder nor link, and a single one inside the tree makes the whole
    // copy answer false.
    ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0600), 0);
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(src), P(dir / "withpipe"), true));
}

TEST_F(CopyTree, CopyIntoItselfEnds) {
    // The destination lies inside the source, so a walk that picked up its own output would never
    // finish. The copy must hold the source's entries but no second "again" within itself.
    ASSERT_TRUE(FileSystemUtils::CopyFile(P(src), P(src + "/sub/deeper/again"), true));
    EXPECT_EQ(ReadFile(src + "/sub/deeper/again/sub/data"), "payload");
    EXPECT_FALSE(FileSystemUtils::Exists(P(src + "/sub/deeper/again/sub/deeper/again")));
}

TEST_F(CopyTree, ADestinationHoldingTheSourceIsNotReplaced) {
    // The alias gives the source a path that does not begin with the destination's text. The third
    // call below is refused only if the copy recognises that dir/alias/sub/data really lies inside
    // src.
    ASSERT_EQ(symlink(src.c_str(), (dir / "alias").c_str()), 0);
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(src), P(src), true));
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(src + "/sub/data"), P(src + "/sub"), true));
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(dir / "alias/sub/data"), P(src), false));
    // Replacing any of these destinations would have destroyed the source. The comparison includes
    // folder times, so even an entry briefly created in src or sub would be noticed.
    ExpectCopyOfSource(src);
}

TEST_F(CopyTree, AFailedCopyLeavesTheDestinationAsItWas) {
    MakeDirs(dir / "dest/inner");
    WriteFile(dir / "dest/inner/file", "kept");
    // The FIFO sits one level down, so the copy fails inside the tree rather than at its top. The
    // old folder must still be in place then, which means it may not be removed before the new
    // copy is complete.
    ASSERT_EQ(mkfifo((src + "/sub/pipe").c_str(), 0600), 0);
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(src), P(dir / "dest"), true));
    EXPECT_FALSE(FileSystemUtils::CopyFile(P(dir / "missing"), P(dir / "dest"), true));
    EXPECT_EQ(ReadFile(dir / "dest/inner/file"), "kept");
    std::vector<FileSystemPath> children;
    ASSERT_TRUE(FileSystemUtils::ChildrenForDirectory(P(dir.path()), children));
    EXPECT_EQ(children.size(), 3u);  // dest, outside, src: nothing half-copied beside them
}
