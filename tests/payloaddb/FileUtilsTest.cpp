/*
 * Checks the helpers that join paths, copy a database file, create folders and set access rights,
 * against real files in a temporary folder. Each file test gets a folder of its own and looks at
 * the outcome with lstat and by reading the bytes back. The access test must run as root, because
 * it gives files to another user and expects the helper to take them back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PayloadDbTestSupport.h"
#include "mirliFileUtils.h"

using namespace payloaddbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

TEST(MirliPathAppend, JoinsWithOneSlashWithinTheLengthLimit) {
    // Slashes where the parts meet become one, and an empty second part adds none: "/a" and ""
    // give "/a", but "/a" and "/" give "/a/". An empty first part still yields a leading slash.
    struct Case {
        std::string first, second, joined;
    } cases[] = {
        {"/a", "b", "/a/b"},   {"/a/", "//b", "/a/b"}, {"/a", "", "/a"},
        {"/a", "/", "/a/"},    {"", "b", "/b"},        {"/a/b", "c/d", "/a/b/c/d"},
    };
    for (const Case& c : cases) {
        std::string result = "untouched";
        EXPECT_TRUE(mirliPathAppend(c.first, c.second, result)) << c.first << " + " << c.second;
        EXPECT_EQ(result, c.joined);
    }
    // The limit counts the added slash: 1000 + 1 + 24 = 1025 characters still fit, 1000 + 1 + 25 =
    // 1026 do not. A refused join must leave the result as it was.
    const std::string first(1000, 'a');
    std::string result = "untouched";
    EXPECT_TRUE(mirliPathAppend(first, std::string(24, 'b'), result));
    EXPECT_EQ(result.size(), 1025u);
    result = "untouched";
    EXPECT_FALSE(mirliPathAppend(first, std::string(25, 'b'), result));
    EXPECT_EQ(result, "untouched");
}

class MirliFilesTest : public ::testing::Test {
protected:
    testsupport::TempDir mDir{"payloaddb-files"};
};

TEST_F(MirliFilesTest, CopyKeepsBytesAndMode) {
    std::string contents(40000, '\0');
    // The pattern contains zero bytes and repeats every 251 bytes, out of step with power-of-two
    // buffers: offset 4096 holds 80, not 0, so a lost or repeated block shows.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i % 251);
    const std::string source = mDir / "source";
    WriteFile(source, contents);
    // 0640 has to come from the source's mode; the test would not notice a lost mode if it used a
    // common default.
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    EXPECT_TRUE(mirliCopyDatabaseFile(source, mDir / "copy"));
    EXPECT_EQ(ReadFile(mDir / "copy"), contents);
    EXPECT_EQ(StatOf(mDir / "copy").st_mode & 07777, 0640u);

    EXPECT_FALSE(mirliCopyDatabaseFile(mDir / "missing", mDir / "copy2"));
    EXPECT_FALSE(mirliCopyDatabaseFile(source, mDir / "no-folder/copy"));
}

TEST_F(MirliFilesTest, FoldersGetTheirModeWhateverTheUmask) {
    ::umask(077);
    // Under umask 077 a plain mkdir with 0775 would give 0700, so 0775 on every level shows that
    // the mode is set apart from the umask.
    EXPECT_EQ(mirliCreatePath(mDir / "x/y/z"), mirlOK);
    for (const char* folder : {"x", "x/y", "x/y/z"})
        EXPECT_EQ(StatOf(mDir / folder).st_mode & 07777, 0775u) << folder;
    EXPECT_EQ(mirliCreatePath(mDir / "x/y"), mirlOK) << "already there";
    WriteFile(mDir / "file", "");
    // A regular file in the way is an error both as the last part and in the middle of the path,
    // while an existing folder counts as success.
    EXPECT_EQ(mirliCreatePath(mDir / "file"), mirlErrIO);
    EXPECT_EQ(mirliCreatePath(mDir / "file/below"), mirlErrIO);
    EXPECT_EQ(mirliCreateDirectory(mDir / "file"), mirlErrIO);
    EXPECT_EQ(mirliCreateDirectory(mDir / "x"), mirlOK);
}

TEST_F(MirliFilesTest, AccessRightsOfFolderAndFile) {
    testsupport::MakeDirs(mDir / "db");
    WriteFile(mDir / "db/f.db", "");
    // A foreign owner and group to start from, so that the change to root and the admin group is
    // visible.
    ASSERT_EQ(::chown((mDir / "db/f.db").c_str(), 1234, 1234), 0);
    EXPECT_EQ(mirliSetDbAccess(mDir / "db", "f.db", true), mirlOK);
    // Shared access means a folder open to all with the sticky bit, where users cannot delete each
    // other's files, and a file all can write. Without it only the owner may write: 0755 and 0644.
    for (auto [path, mode] : {std::make_pair(mDir / "db", 01777u),
                              std::make_pair(mDir / "db/f.db", 0666u)}) {
        struct stat info = StatOf(path);
        EXPECT_EQ(info.st_mode & 07777, mode) << path;
        EXPECT_EQ(info.st_uid, 0u) << path;
        EXPECT_EQ(info.st_gid, mirliAdminGroup()) << path;
    }
    EXPECT_EQ(mirliSetDbAccess(mDir / "db", "f.db", false), mirlOK);
    EXPECT_EQ(StatOf(mDir / "db").st_mode & 07777, 0755u);
    EXPECT_EQ(StatOf(mDir / "db/f.db").st_mode & 07777, 0644u);

    // A link at the file's name is left alone, and so is what it points to.
    WriteFile(mDir / "target", "");
    ASSERT_EQ(::chmod((mDir / "target").c_str(), 0600), 0);
    ASSERT_EQ(::chown((mDir / "target").c_str(), 1234, 1234), 0);
    ASSERT_EQ(::unlink((mDir / "db/f.db").c_str()), 0);
    ASSERT_EQ(::symlink((mDir / "target").c_str(), (mDir / "db/f.db").c_str()), 0);
    // The call still reports mirlOK; only the unchanged mode and owner of the target show that the
    // link was not followed.
    EXPECT_EQ(mirliSetDbAccess(mDir / "db", "f.db", true), mirlOK);
    EXPECT_EQ(StatOf(mDir / "target").st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(mDir / "target").st_uid, 1234u);

    // So is a file with another name: a hard link at the file's name in a shared folder may name a
    // file of root's, which must not become everybody's.
    ASSERT_EQ(::chown((mDir / "target").c_str(), 0, 0), 0);
    ASSERT_EQ(::unlink((mDir / "db/f.db").c_str()), 0);
    // The file now has two names, which its link count of 2 gives away even though it looks like a
    // regular file.
    ASSERT_EQ(::link((mDir / "target").c_str(), (mDir / "db/f.db").c_str()), 0);
    EXPECT_EQ(mirliSetDbAccess(mDir / "db", "f.db", true), mirlOK);
    EXPECT_EQ(StatOf(mDir / "target").st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(mDir / "target").st_gid, 0u);
    // Outside the shared folder only root can have made the other name: the file gets its rights.
    EXPECT_EQ(mirliSetDbAccess(mDir / "db", "f.db", false), mirlOK);
    EXPECT_EQ(StatOf(mDir / "target").st_mode & 07777, 0644u);
    EXPECT_EQ(StatOf(mDir / "target").st_gid, mirliAdminGroup());
}

}  // namespace
