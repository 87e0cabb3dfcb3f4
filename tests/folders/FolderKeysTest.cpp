/*
 * Expands folder keys below a temporary root and checks both the path that comes back and what was
 * made on disk. The fixture gives each test an empty root and clears the console user, so a test
 * sets only the variables it is about. Most tests go through FolderResolver::ExpandPathKey, while
 * some call MacUtils::StdStringFindFolder to reach the create flag and the domains directly.
 * Results start out as "/unchanged" or "unchanged", which shows that a refused lookup leaves them
 * alone. The last test covers aliases, which are links made in a folder.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "FileSystemUtils.h"
#include "FolderResolver.h"
#include "MacUtilsFolder.h"
#include "SyscallFilter.h"
#include "TestSupport.h"

using testsupport::TempDir;

namespace {

// stat follows links, so a link to a folder counts as a folder too.
bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads the password database for the effective user instead of HOME, so the environment can't
// change the expected path. That user must have an entry there.
std::string HomeOfThisUser() { return getpwuid(geteuid())->pw_dir; }

// A root of its own without a "Library" (the keys make the folders they name), with no console
// user unless the test names one.
class FolderKeys : public ::testing::Test {
protected:
    // The variables are cleared first because they belong to the process and would outlive a test
    // that set them. With "Library" removed, a folder found there later was made by the test or by
    // the call under test.
    void SetUp() override {
        unsetenv("QUARNIX_CONSOLE_USER");
        unsetenv("SUDO_USER");
        testsupport::UseRoot(root.path());
        testsupport::RemoveTree(root / "Library");
        umask(077);  // the folders made must still be open to everyone
    }
    TempDir root;
};

}  // namespace

TEST_F(FolderKeys, EveryLocalKeyNamesItsFolderAndMakesIt) {
    struct Case {
        const char* key;
        const char* folder;
    } cases[] = {
        {"OrvexProgramFiles", "/Applications"},
        {"Common", "/Library/Application Support"},
        {"ProgramFiles", "/Applications"},
        {"SharedApplicationData", "/Library/Application Support"},
        {"SharedDocuments", "/Users/Shared"},
        {"Utilities", "/Applications/Utilities"},
        {"FontsFolder", "/Library/Fonts"},
        {"Library", "/Library"},
        {"ScriptingAdditions", "/Library/ScriptingAdditions"},
        {"InternetPlugins", "/Library/Internet Plug-Ins"},
        {"ColorSyncProfiles", "/Library/ColorSync/Profiles"},
    };
    // The cases share one root, so both situations occur: "Common" makes "/Library/Application
    // Support", and "SharedApplicationData" then finds it already there and must still succeed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        FileSystemPath folder("/unchanged");
        ASSERT_TRUE(FolderResolver::ExpandPathKey(c.key, folder));
        EXPECT_EQ(folder.AsUTF8String(), root.path() + c.folder);
        EXPECT_TRUE(IsFolder(folder.AsUTF8String()));
        struct stat info;
        ASSERT_EQ(stat(folder.AsUTF8String().c_str(), &info), 0);
        // With the umask of 077 a plain mkdir asking for 0777 would leave 0700, so 0755 shows that
        // the mode was set apart from the umask.
        EXPECT_EQ(info.st_mode & 0777, 0755u);
    }
}

// The parent folder is made, but the last part, "Orvex", is only named. Whoever uses this path
// can't assume that the folder exists.
TEST_F(FolderKeys, OrvexCommonMakesApplicationSupportButNotItsOrvexFolder) {
    FileSystemPath folder("/unchanged");
    ASSERT_TRUE(FolderResolver::ExpandPathKey("OrvexCommon", folder));
    EXPECT_EQ(folder.AsUTF8String(), root / "Library/Application Support/Orvex");
    EXPECT_TRUE(IsFolder(root / "Library/Application Support"));
    EXPECT_FALSE(FileSystemUtils::Exists(folder));
}

// Wrong case, a space at either end, the empty key and a mere prefix all fail to match. The last
// check shows that a refused key makes no folder either.
TEST_F(FolderKeys, KeysMatchOnlyExactly) {
    for (const char* key : {"orvexcommon", "OrvexCommon ", " OrvexCommon", "", "Orvex", "userpreferences"}) {
        FileSystemPath folder("/unchanged");
        EXPECT_FALSE(FolderResolver::ExpandPathKey(key, folder)) << key;
        EXPECT_EQ(folder.AsUTF8String(), "/unchanged");
    }
    EXPECT_FALSE(FileSystemUtils::Exists(FileSystemPath(root / "Library")));
}

// A regular file holds the name "Library", so neither that folder nor one below it can be made.
// The file must come through with its content intact.
TEST_F(FolderKeys, AFolderThatCannotBeMadeAnswersFalse) {
    testsupport::WriteFile(root / "Library", "a file where the folder belongs");
    FileSystemPath folder("/unchanged");
    EXPECT_FALSE(FolderResolver::ExpandPathKey("OrvexCommon", folder));
    EXPECT_FALSE(FolderResolver::ExpandPathKey("Library", folder));
    EXPECT_EQ(folder.AsUTF8String(), "/unchanged");
    EXPECT_EQ(testsupport::ReadFile(root / "Library"), "a file where the folder belongs");
}

TEST_F(FolderKeys, UserKeysLieInTheUsersHome) {
    FileSystemPath folder("/unchanged");
    ASSERT_TRUE(FolderResolver::ExpandPathKey("UserInternetPlugins", folder));
    // The home is appended to the root as it stands: a home of "/root" gives
    // "<root>/root/Library/Internet Plug-Ins".
    EXPECT_EQ(folder.AsUTF8String(), root.path() + HomeOfThisUser() + "/Library/Internet Plug-Ins");
    EXPECT_TRUE(IsFolder(folder.AsUTF8String()));
    // Without a console user the preferences are the running user's own.
    ASSERT_TRUE(FolderResolver::ExpandPathKey("UserPreferences", folder));
    EXPECT_EQ(folder.AsUTF8String(), root.path() + HomeOfThisUser() + "/Library/Preferences");
    EXPECT_TRUE(IsFolder(folder.AsUTF8String()));
}

TEST_F(FolderKeys, UserPreferencesFollowTheConsoleUser) {
    setenv("QUARNIX_CONSOLE_USER", "alice", 1);
    FileSystemPath folder("/unchanged");
    ASSERT_TRUE(FolderResolver::ExpandPathKey("UserPreferences", folder));
    EXPECT_EQ(folder.AsUTF8String(), root / "Users/alice/Library/Preferences");
    EXPECT_FALSE(FileSystemUtils::Exists(FileSystemPath(root / "Users")));  // named, not made
}

// SetUp has cleared QUARNIX_CONSOLE_USER, so SUDO_USER is the only source of a name here.
TEST_F(FolderKeys, ConsoleUserFromSudoWhenNoneIsNamed) {
    setenv("SUDO_USER", "bob", 1);
    FileSystemPath folder("/unchanged");
    ASSERT_TRUE(FolderResolver::ExpandPathKey("UserPreferences", folder));
    EXPECT_EQ(folder.AsUTF8String(), root / "Users/bob/Library/Preferences");
}

// A console user's name is one folder below "Users"; a name that would lead elsewhere names no
// console user, and the running user's own preferences count. Each name is tried in a forked
// child, since a process reads its settings once.
TEST_F(FolderKeys, NameThatIsNoFolderNameNamesNoConsoleUser) {
    const std::string ownPreferences = root.path() + HomeOfThisUser() + "/Library/Preferences";
    // Used as it stands, "../../etc" would turn "<root>/Users/../../etc" into a path beside the
    // root, "." would give "Users" itself, and "a/b" would name a folder two levels down.
    for (const char* name : {"../../etc", "..", ".", "a/b", "/"}) {
        // The variable is set only in the child, so the parent's environment stays as it was for
        // the next name. Exit status 0 means the key was expanded and gave the running user's own
        // folder.
        EXPECT_EXIT(
            {
                setenv("QUARNIX_CONSOLE_USER", name, 1);
                FileSystemPath folder("/unchanged");
                bool own = FolderResolver::ExpandPathKey("UserPreferences", folder) &&
                           folder.AsUTF8String() == ownPreferences;
                _exit(own ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << name;
    }
}

// Without the create flag a missing folder is a failure. With it, a pair of domain and type that
// isn't known still fails: Utilities in the user domain, the type 'none', and domain 0. Once
// "Library/Fonts" exists, the first lookup succeeds.
TEST_F(FolderKeys, FindFolderWithoutCreatingAndOutsideTheTable) {
    std::string path = "unchanged";
    EXPECT_FALSE(MacUtils::StdStringFindFolder(Platform::kLocalFolderDomain, Platform::kFontsFolder, false, path));
    EXPECT_FALSE(MacUtils::StdStringFindFolder(Platform::kUserFolderDomain, Platform::kUtilitiesFolder, true, path));
    EXPECT_FALSE(MacUtils::StdStringFindFolder(Platform::kLocalFolderDomain, Platform::MakeFolderType('n', 'o', 'n', 'e'), true, path));
    EXPECT_FALSE(MacUtils::StdStringFindFolder(0, Platform::kFontsFolder, true, path));
    EXPECT_EQ(path, "unchanged");
    testsupport::MakeDirs(root / "Library/Fonts");
    ASSERT_TRUE(MacUtils::StdStringFindFolder(Platform::kLocalFolderDomain, Platform::kFontsFolder, false, path));
    EXPECT_EQ(path, root / "Library/Fonts");
}

// A new folder's mode is set through a descriptor of the folder itself: a link that takes its
// name before the mode is set never passes the mode on to what it points to.
TEST_F(FolderKeys, ANewFoldersModeNeverReachesWhatTakesItsName) {
    testsupport::MakeDirs(root / "Library");
    testsupport::MakeDirs(root / "elsewhere");
    // 0700 differs from the 0755 a new folder gets, so a mode that reached this folder through the
    // link would show.
    ASSERT_EQ(chmod((root / "elsewhere").c_str(), 0700), 0);
    testsupport::SyscallFilter held;
    held.holdModeChanges = true;
    testsupport::FilteredChild child(held, [] {
        std::string path;
        MacUtils::StdStringFindFolder(Platform::kLocalFolderDomain, Platform::kFontsFolder, true, path);
    });
    ASSERT_TRUE(child.Installed());
    bool swapped = false;
    // Each turn is one held mode change. The swap is done at the first only, but the loop goes on
    // so that later held calls are let through and the child can finish.
    while (child.NextHeldCall()) {
        if (swapped) continue;
        // "Fonts" is made and its mode about to be set: a link to another folder takes its name.
        ASSERT_EQ(rename((root / "Library/Fonts").c_str(), (root / "made").c_str()), 0);
        ASSERT_EQ(symlink((root / "elsewhere").c_str(), (root / "Library/Fonts").c_str()), 0);
        swapped = true;
    }
    ASSERT_TRUE(child.Wait());
    // Without a held call no swap would have happened, and the mode checks below would prove
    // nothing.
    EXPECT_TRUE(swapped);
    struct stat info;
    ASSERT_EQ(stat((root / "elsewhere").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The folder that was made keeps its identity through the rename, so its mode of 0755 is found
    // under the new name.
    ASSERT_EQ(stat((root / "made").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// Each part added is 200 characters, within the 255 a file name may have, so only the total length
// matters. From a base of 30 characters, six parts of 201 with their slash give 1236. The string
// lookup returns such a path whole, while ExpandPathKey, which must put it in a FileSystemPath,
// throws and leaves its argument alone.
TEST(FolderKeysLongRoot, AFolderPathLongerThanAPathMayBeIsReportedWholeAndRefused) {
    TempDir base;
    std::string root = base.path();
    while (root.size() < 1100) root += "/" + std::string(200, 'r');
    testsupport::MakeDirs(root + "/tmp");
    setenv("QUARNIX_ROOT", root.c_str(), 1);
    std::string path;
    ASSERT_TRUE(MacUtils::StdStringFindFolder(Platform::kLocalFolderDomain, Platform::kApplicationSupportFolder, true, path));
    EXPECT_EQ(path, root + "/Library/Application Support");
    FileSystemPath folder("/unchanged");
    EXPECT_THROW(FolderResolver::ExpandPathKey("Common", folder), std::runtime_error);
    EXPECT_EQ(folder.AsUTF8String(), "/unchanged");
}

// Reading through the alias gives the target's content. A second alias of the same name is refused
// as a duplicate, and a missing target, a missing folder or a plain file in the folder's place all
// count as not found.
TEST(Aliases, AnAliasIsALinkToItsTarget) {
    TempDir dir;
    testsupport::MakeDirs(dir / "folder");
    testsupport::WriteFile(dir / "target", "t");
    FileSystemPath target(dir / "target"), folder(dir / "folder");

    EXPECT_EQ(MacUtils::CreateAliasWithFinder(target, folder, "alias"), MacUtils::kAliasNoError);
    EXPECT_EQ(testsupport::ReadFile(dir / "folder/alias"), "t");
    EXPECT_EQ(MacUtils::CreateAliasWithFinder(target, folder, "alias"), MacUtils::kAliasDuplicateNameError);
    EXPECT_EQ(MacUtils::CreateAliasWithFinder(FileSystemPath(dir / "missing"), folder, "x"), MacUtils::kAliasNotFoundError);
    EXPECT_EQ(MacUtils::CreateAliasWithFinder(target, FileSystemPath(dir / "missing"), "x"), MacUtils::kAliasNotFoundError);
    EXPECT_EQ(MacUtils::CreateAliasWithFinder(target, target, "x"), MacUtils::kAliasNotFoundError);
    // An empty name, the two dot names, a name with a slash and one of 256 characters, one more
    // than a file name may have, are refused as bad. "../escape" would land in the parent of the
    // folder, which is why that place is checked afterwards.
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("../escape"),
                                   std::string(256, 'n')})
        EXPECT_EQ(MacUtils::CreateAliasWithFinder(target, folder, bad), MacUtils::kAliasBadNameError) << bad;
    EXPECT_FALSE(FileSystemUtils::Exists(FileSystemPath(dir / "escape")));

    EXPECT_TRUE(MacUtils::RefreshInFinder(target));
    EXPECT_FALSE(MacUtils::RefreshInFinder(FileSystemPath(dir / "missing")));
}
