/*
 * Runs the file helpers on real files, folders and links made in a TempDir for each test, then
 * checks the disk itself through lstat, ReadFile or a second helper. The helpers report success as
 * a bool and hand their result out through a reference parameter, so many tests fill that
 * parameter beforehand to see whether a call wrote to it. The creation mask, the working directory
 * and the root set through UseRoot outlast the call that sets them, so the order of steps matters
 * around them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileSystemUtils.h"
#include "FileSystemUtilsMac.h"
#include "FileTreeCopy.h"
#include "TestSupport.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

FileSystemPath P(const std::string& text) { return FileSystemPath(text); }

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits: a folder's 040755 comes back as
// 0755.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the names.
std::vector<std::string> Texts(const std::vector<FileSystemPath>& paths) {
    std::vector<std::string> texts;
    for (const FileSystemPath& p : paths) texts.push_back(p.AsUTF8String());
    return texts;
}

}  // namespace

TEST(FileTests, KindsOfObjectsAreTestedWithoutFollowingLinks) {
    TempDir dir;
    testsupport::MakeDirs(dir / "folder");
    WriteFile(dir / "file", "x");
    // Link targets are relative and resolve from the folder holding the link, whatever the working
    // directory is. Nothing named "missing" is made, so the first link dangles.
    ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("folder", (dir / "folderlink").c_str()), 0);

    // Both links exist yet are neither folder nor regular file, because the link itself is
    // examined. Following them would turn folderlink into a folder and make dangling disappear.
    struct Case {
        const char* name;
        bool exists, isDirectory, isRegular;
    } cases[] = {
        {"folder", true, true, false},
        {"file", true, false, true},
        {"dangling", true, false, false},
        {"folderlink", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSystemPath path = P(dir / c.name);
        EXPECT_EQ(FileSystemUtils::Exists(path), c.exists);
        // Each answer starts as the opposite of what is expected, so a call that returns true
        // without writing it fails the next check.
        bool isDirectory = !c.isDirectory, isRegular = !c.isRegular;
        EXPECT_TRUE(FileSystemUtils::IsDirectory(path, isDirectory));
        EXPECT_EQ(isDirectory, c.isDirectory);
        EXPECT_TRUE(FileSystemUtilsMac::IsRegularFile(path, isRegular));
        EXPECT_EQ(isRegular, c.isRegular);
    }

    // Nothing to examine: false, answers untouched; also below a file and at the length limit.
    for (const std::string& text : {dir / "missing", dir / "file/below", "/" + std::string(255, 'n')}) {
        SCOPED_TRACE(text);
        // Starting from true exposes a helper that resets the answer to false before it finds
        // nothing there.
        bool isDirectory = true, isRegular = true;
        EXPECT_FALSE(FileSystemUtils::Exists(P(text)));
        EXPECT_FALSE(FileSystemUtils::IsDirectory(P(text), isDirectory));
        EXPECT_FALSE(FileSystemUtilsMac::IsRegularFile(P(text), isRegular));
        EXPECT_TRUE(isDirectory);
        EXPECT_TRUE(isRegular);
    }
}

TEST(FileTests, ChildrenAreFullPathsInByteOrder) {
    TempDir dir;
    // Written out of order on purpose, so the sorted result cannot come from the order of
    // creation.
    for (const char* name : {"b", "a", "C", ".hidden", "a b"}) WriteFile(dir / name, "");
    testsupport::MakeDirs(dir / "sub");
    // 255 bytes is the longest name common Linux file systems take; it has to come back uncut.
    std::string longName(255, 'z');
    WriteFile(dir / longName, "");

    // The entry already in the list must be gone afterwards: a successful listing replaces the
    // contents and does not append.
    std::vector<FileSystemPath> children{P("/previous")};
    ASSERT_TRUE(FileSystemUtils::ChildrenForDirectory(P(dir.path()), children));
    std::vector<std::string> expected;
    // Byte order puts '.' (0x2E) before 'C' (0x43) and capitals before small letters. "a" precedes
    // "a b" because a prefix sorts first, and the long name of z's comes last.
    for (const char* name : {".hidden", "C", "a", "a b", "b", "sub"}) expected.push_back(dir / name);
    expected.push_back(dir / longName);
    EXPECT_EQ(Texts(children), expected);

    // An empty folder is a success with no entries, which callers can tell from the false returned
    // for something that is no folder.
    std::vector<FileSystemPath> empty;
    testsupport::MakeDirs(dir / "sub/empty");
    ASSERT_TRUE(FileSystemUtils::ChildrenForDirectory(P(dir / "sub/empty"), empty));
    EXPECT_TRUE(empty.empty());
}

TEST(FileTests, ChildrenOfWhatIsNoFolderLeaveTheListAlone) {
    TempDir dir;
    WriteFile(dir / "file", "");
    testsupport::MakeDirs(dir / "folder");
    ASSERT_EQ(symlink("folder", (dir / "link").c_str()), 0);
    for (const char* name : {"missing", "file"}) {
        // Filled beforehand to catch a helper that clears the list before it knows whether the
        // folder can be opened.
        std::vector<FileSystemPath> children{P("/kept")};
        EXPECT_FALSE(FileSystemUtils::ChildrenForDirectory(P(dir / name), children)) << name;
        EXPECT_EQ(Texts(children), std::vector<std::string>{"/kept"});
    }
    // A link to a folder is listed through, as opening a folder by name does.
    std::vector<FileSystemPath> children;
    EXPECT_TRUE(FileSystemUtils::ChildrenForDirectory(P(dir / "link"), children));
}

TEST(FileTests, MoveTakesOnlyRegularFilesToFreeDestinations) {
    TempDir dir;
    WriteFile(dir / "file", "content");
    WriteFile(dir / "taken", "other");
    testsupport::MakeDirs(dir / "folder");
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);

    // A bare rename would replace "taken" and would move the folder and the link as well, so these
    // refusals depend on checks made before the move.
    EXPECT_FALSE(FileSystemUtils::MoveFile(P(dir / "file"), P(dir / "taken")));
    EXPECT_FALSE(FileSystemUtils::MoveFile(P(dir / "folder"), P(dir / "f2")));
    EXPECT_FALSE(FileSystemUtils::MoveFile(P(dir / "link"), P(dir / "l2")));
    EXPECT_FALSE(FileSystemUtils::MoveFile(P(dir / "missing"), P(dir / "m2")));
    // A false return is not enough: the destination must keep its text, and the refused sources
    // must still be in place.
    EXPECT_EQ(testsupport::ReadFile(dir / "taken"), "other");
    EXPECT_TRUE(FileSystemUtils::Exists(P(dir / "folder")));
    EXPECT_TRUE(FileSystemUtils::Exists(P(dir / "link")));

    // The same source was refused above, so the occupied destination was the reason, not the file.
    ASSERT_TRUE(FileSystemUtils::MoveFile(P(dir / "file"), P(dir / "moved")));
    EXPECT_FALSE(FileSystemUtils::Exists(P(dir / "file")));
    EXPECT_EQ(testsupport::ReadFile(dir / "moved"), "content");
}

TEST(FileTests, MoveToAnotherFileSystemCopiesAndRemovesTheSource) {
    struct stat shm;
    // A rename cannot cross file systems, so this move has to copy and then remove the source. If
    // both folders were on one file system, a plain rename would pass here too.
    if (stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    // The test folder lies on the temporary folder's file system; the source on /dev/shm.
    std::string source = "/dev/shm/quarnix-move-" + std::to_string(getpid());
    WriteFile(source, "across");
    // Set by chmod, which the creation mask does not affect. 0640 differs from the usual 0644 and
    // 0600, so finding it on the arrived file shows that the mode was carried over.
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    ASSERT_TRUE(FileSystemUtils::MoveFile(P(source), P(dir / "arrived")));
    EXPECT_FALSE(FileSystemUtils::Exists(P(source)));
    EXPECT_EQ(testsupport::ReadFile(dir / "arrived"), "across");
    EXPECT_EQ(ModeOf(dir / "arrived"), 0640u);
    // After a successful move there is nothing left to remove, so the result is ignored.
    unlink(source.c_str());
}

TEST(FileTests, DeleteRemovesFilesAndEmptyFoldersOnly) {
    TempDir dir;
    testsupport::MakeDirs(dir / "full/inner");
    testsupport::MakeDirs(dir / "empty");
    WriteFile(dir / "file", "");
    // "full" holds "inner", so neither helper may remove it, and the later check on "inner" shows
    // that no contents were deleted on the way to the refusal.
    EXPECT_FALSE(FileSystemUtils::DeleteFile(P(dir / "full"), true));
    EXPECT_FALSE(FileSystemUtilsMac::DeleteDirectory(P(dir / "full"), true));
    // The folder helper refuses a regular file, even one that is empty.
    EXPECT_FALSE(FileSystemUtilsMac::DeleteDirectory(P(dir / "file"), true));
    EXPECT_TRUE(FileSystemUtils::Exists(P(dir / "full/inner")));
    EXPECT_TRUE(FileSystemUtils::DeleteFile(P(dir / "file"), true));
    EXPECT_TRUE(FileSystemUtilsMac::DeleteDirectory(P(dir / "empty"), true));
    // A missing file counts as a failure, not as already deleted.
    EXPECT_FALSE(FileSystemUtils::DeleteFile(P(dir / "missing"), true));
}

TEST(FileTests, WholeFileContents) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    // The explicit length keeps all five bytes: 'a', NUL, 'b', 0xFF and newline. Without it the
    // string would end at the NUL and hold just "a".
    std::string binary("a\0b\xff\n", 5);
    WriteFile(dir / "binary", binary);
    testsupport::MakeDirs(dir / "folder");

    // Old bytes must vanish even when the file has none to put in their place.
    std::vector<unsigned char> contents{1, 2, 3};
    ASSERT_TRUE(FileSystemUtils::LoadFileContents(P(dir / "empty"), contents));
    EXPECT_TRUE(contents.empty());
    ASSERT_TRUE(FileSystemUtils::LoadFileContents(P(dir / "binary"), contents));
    EXPECT_EQ(std::string(contents.begin(), contents.end()), binary);
    // On Linux a folder can be opened for reading and fails at the read itself, so the loader has
    // to check both steps.
    EXPECT_FALSE(FileSystemUtils::LoadFileContents(P(dir / "missing"), contents));
    EXPECT_FALSE(FileSystemUtils::LoadFileContents(P(dir / "folder"), contents));  // cannot be read
}

TEST(FileTests, LinesKeepEveryLineWhole) {
    TempDir dir;
    // Longer than a 4096-byte buffer, so a reader that took each filled chunk for a line would
    // split it.
    const std::string longLine(5000, 'L');
    // Text with n newlines gives n + 1 lines, since what follows the last newline counts even when
    // empty: "a\nb\n" has two and yields "a", "b" and "". A carriage return stays part of its
    // line.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b", ""}},
        {"a\nb", {"a", "b"}},
        {"\n", {"", ""}},
        {"a\r\nb\r\n", {"a\r", "b\r", ""}},
        {"x\n" + longLine + "\ny", {"x", longLine, "y"}},
        {longLine + "\n", {longLine, ""}},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "lines", c.text);
        std::vector<std::string> lines;
        ASSERT_TRUE(FileSystemUtils::LoadFileContentsLineWise(P(dir / "lines"), lines));
        // Shows just the start of the text, which keeps the long cases from flooding the message.
        EXPECT_EQ(lines, c.lines) << c.text.substr(0, 20);
    }
}

TEST(FileTests, LinesAreAppendedAndFailuresAppendNothing) {
    TempDir dir;
    WriteFile(dir / "lines", "c\nd");
    WriteFile(dir / "empty", "");
    testsupport::MakeDirs(dir / "folder");

    std::vector<std::string> lines{"a", "b"};
    ASSERT_TRUE(FileSystemUtils::LoadFileContentsLineWise(P(dir / "lines"), lines));
    // Unlike ChildrenForDirectory, this loader adds to what the list already holds.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));

    EXPECT_FALSE(FileSystemUtils::LoadFileContentsLineWise(P(dir / "folder"), lines));
    EXPECT_FALSE(FileSystemUtils::LoadFileContentsLineWise(P(dir / "missing"), lines));
    EXPECT_EQ(lines.size(), 4u);

    // An empty file is the exception to appending: the call succeeds and the four earlier lines
    // are dropped.
    ASSERT_TRUE(FileSystemUtils::LoadFileContentsLineWise(P(dir / "empty"), lines));
    EXPECT_TRUE(lines.empty());
}

TEST(FileTests, CreateDirectoryPathMakesMissingFoldersWithTheMode) {
    TempDir dir;
    testsupport::MakeDirs(dir / "a");
    // Differs from the 0755 asked for below, so any change to the existing folder would show.
    ASSERT_EQ(chmod((dir / "a").c_str(), 0700), 0);
    // This mask strips all group and other bits, turning 0755 into 0700, which makes forced and
    // unforced modes distinguishable. It holds for the whole process and is put back before the
    // next file is written.
    mode_t previousMask = umask(077);

    EXPECT_TRUE(FileSystemUtilsMac::CreateDirectoryPath(P(dir / "a/b/c"), 0755, true));
    EXPECT_EQ(ModeOf(dir / "a"), 0700u);  // existing folders are not touched
    EXPECT_EQ(ModeOf(dir / "a/b"), 0755u);
    EXPECT_EQ(ModeOf(dir / "a/b/c"), 0755u);

    // Without forcing the file-creation mask applies.
    EXPECT_TRUE(FileSystemUtilsMac::CreateDirectoryPath(P(dir / "u/v"), 0755, false));
    EXPECT_EQ(ModeOf(dir / "u/v"), 0700u);
    umask(previousMask);

    WriteFile(dir / "file", "keep");
    // A regular file at the final name also gives true and is left alone, so success here does not
    // prove that a folder exists.
    EXPECT_TRUE(FileSystemUtilsMac::CreateDirectoryPath(P(dir / "file"), 0755, true));
    EXPECT_EQ(testsupport::ReadFile(dir / "file"), "keep");
    EXPECT_FALSE(FileSystemUtilsMac::CreateDirectoryPath(P(dir / "file/below"), 0755, true));
    // The single-folder helper treats an existing folder as failure, where the path helper accepts
    // it.
    EXPECT_FALSE(FileSystemUtilsMac::CreateDirectory(P(dir / "a"), 0755, true));  // exists
}

// Forcing a new folder's mode is the step after mkdir: whatever was swapped in at the name in
// between is refused and left as it is.
TEST(FileTests, ForcingANewFoldersModeNeverFollowsALinkSwappedInAtItsName) {
    TempDir dir;
    testsupport::MakeDirs(dir / "elsewhere");
    ASSERT_EQ(chmod((dir / "elsewhere").c_str(), 0700), 0);
    WriteFile(dir / "file", "");
    ASSERT_EQ(chmod((dir / "file").c_str(), 0600), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "made").c_str()), 0);
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "madefile").c_str()), 0);
    // These stand for what could take the new folder's name: a link to a folder, a link to a file,
    // and a plain file.
    for (const char* name : {"made", "madefile", "file"}) {
        EXPECT_EQ(FileTreeCopy::ForceNewFolderMode(AT_FDCWD, (dir / name).c_str(), 0777), -1) << name;
    }
    // 0777 was asked for, so a mode changed through either link would show on its target.
    EXPECT_EQ(ModeOf(dir / "elsewhere"), 0700u);
    EXPECT_EQ(ModeOf(dir / "file"), 0600u);
    // The link must still be there as a link, hence a true return with the answer switched to
    // false.
    bool isFolder = true;
    ASSERT_TRUE(FileSystemUtils::IsDirectory(P(dir / "made"), isFolder));
    EXPECT_FALSE(isFolder);

    // The folder itself gets the mode past the creation mask; the answer is its descriptor.
    mode_t previousMask = umask(077);
    // Under the 077 mask the folder starts as 0700, so the 0755 seen later can come only from the
    // forcing step.
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    umask(previousMask);
    int folder = FileTreeCopy::ForceNewFolderMode(AT_FDCWD, (dir / "real").c_str(), 0755);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(ModeOf(dir / "real"), 0755u);
    // Equal inode numbers tie the returned descriptor to the folder standing at that name.
    struct stat opened {}, named {};
    EXPECT_EQ(fstat(folder, &opened), 0);
    EXPECT_EQ(lstat((dir / "real").c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    // The descriptor belongs to the caller, who has to close it.
    close(folder);
}

TEST(FileTests, TemporaryFoldersLieInTheRootsTemporaryFolder) {
    TempDir root;
    // Must come before the first CreateTemporaryDirectory call, which takes no root as argument
    // and builds below the one set here.
    testsupport::UseRoot(root.path());
    FileSystemPath made("/unchanged");
    ASSERT_TRUE(FileSystemUtilsMac::CreateTemporaryDirectory(made));
    EXPECT_EQ(made.Parent().AsUTF8String(), root / "tmp");
    std::string name = made.NameAsUTF8String();
    // Eight characters follow the ".tempdir" prefix, giving 17 in all. The search with start 0 on
    // the next line can match only at the front, so it works as a prefix test.
    EXPECT_EQ(name.size(), std::string(".tempdir").size() + 8);
    EXPECT_EQ(name.rfind(".tempdir", 0), 0u);
    EXPECT_EQ(ModeOf(made.AsUTF8String()), 0700u);

    FileSystemPath second("/unchanged");
    ASSERT_TRUE(FileSystemUtilsMac::CreateTemporaryDirectory(second));
    EXPECT_NE(second.AsUTF8String(), made.AsUTF8String());

    // With its parent folder gone the call fails instead of making it again, and the caller's path
    // keeps its old value.
    testsupport::RemoveTree(root / "tmp");
    FileSystemPath untouched("/unchanged");
    EXPECT_FALSE(FileSystemUtilsMac::CreateTemporaryDirectory(untouched));
    EXPECT_EQ(untouched.AsUTF8String(), "/unchanged");
}

TEST(FileTests, WorkingDirectoryIsSetForTheProcess) {
    TempDir dir;
    testsupport::MakeDirs(dir / "work");
    ASSERT_TRUE(FileSystemUtils::SetWorkingDirectory(P(dir / "work")));
    // A relative text is completed with the working directory, which makes the change visible
    // without asking the system for it.
    EXPECT_EQ(FileSystemPath::PathFromUTF8("x").AsUTF8String(), dir / "work/x");
    EXPECT_FALSE(FileSystemUtils::SetWorkingDirectory(P(dir / "missing")));
    // The failed change has left the earlier folder in force; a default-made path names the
    // current one.
    EXPECT_EQ(FileSystemPath().AsUTF8String(), dir / "work");
}
