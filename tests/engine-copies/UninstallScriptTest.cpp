// Correction of the "InstallSymlink" instructions in installed uninstall scripts: which lines
// change, line ends kept, the file replaced whole or not at all.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PayloadsManager.h"
#include "Platform/Settings.h"
#include "TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Gives each test a fresh temporary root with an empty uninstall folder in it. Script turns a code
// into the path of its script there, and FolderEntries lists all that is left afterwards, so that
// a stray temporary file shows up as a second name.
class UninstallScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root has to be chosen first, because SystemPath resolves the uninstall folder below
        // it.
        testsupport::UseRoot(mDir / "root");
        mFolder = Platform::SystemPath("/Library/Application Support/Orvex/Uninstall");
        testsupport::MakeDirs(mFolder);
    }
    std::string Script(const std::string& code) { return mFolder + "/" + code + ".js"; }
    // A directory iterator promises no order, so compare the result with a list of one name, as
    // the tests here do.
    std::vector<std::string> FolderEntries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mFolder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    testsupport::TempDir mDir;
    std::string mFolder;
};

// On a line that contains "InstallSymlink", the last "))" becomes "),true)". Lines are judged one
// by one: a "))" on the following line does not count. A corrected line no longer ends its call
// with "))", which is what makes a second run harmless.
TEST_F(UninstallScriptTest, RewritesTheLastCallEndOfInstallSymlinkLines) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;  // "" when the script must not change
    } cases[] = {
        {"simple call, final line end kept", "a();\nInstallSymlink(\"x\", \"y\"))\n",
         "a();\nInstallSymlink(\"x\", \"y\"),true)\n"},
        {"no final line end", "InstallSymlink(f(\"x\"), \"y\"));", "InstallSymlink(f(\"x\"), \"y\"),true);"},
        {"only the last of two occurrences", "InstallSymlink(g(\"a\")), \"b\"))\n",
         "InstallSymlink(g(\"a\")), \"b\"),true)\n"},
        {"carriage returns stay", "x\r\nInstallSymlink(\"a\"))\r\n", "x\r\nInstallSymlink(\"a\"),true)\r\n"},
        {"other lines untouched", "Other(\"a\"))\nInstallSymlink(\"a\"))\n\n",
         "Other(\"a\"))\nInstallSymlink(\"a\"),true)\n\n"},
        {"instruction without the call end", "InstallSymlink(\"a\")\nOther(\"b\"))\n", ""},
        {"case matters", "installsymlink(\"a\"))\n", ""},
        {"already corrected", "InstallSymlink(\"a\"),true)\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Script("{A}"), c.before);
        bool changed = PayloadsManager::LoadAndUpdateUninstallScript(FileSystemPath(Script("{A}")));
        // The return value says whether the file was changed, so an empty after also stands for an
        // expected false.
        EXPECT_EQ(changed, !c.after.empty());
        EXPECT_EQ(ReadFile(Script("{A}")), c.after.empty() ? c.before : c.after);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"{A}.js"});
    }
}

// The pass over the codes returns false both when it corrects a script and when it finds nothing
// to do, so only the file itself shows what happened. {NoScript} has no file and must not keep {A}
// from being corrected.
TEST_F(UninstallScriptTest, CorrectedOnceAndLeftAloneOnASecondPass) {
    const std::string original = "InstallSymlink(\"/Applications/P\", \"/x\"))\n";
    WriteFile(Script("{A}"), original);
    chmod(Script("{A}").c_str(), 0640);
    // Giving a file to another user needs root; without it the test stops here. Owner and mode
    // differ from what a newly created file would get, so losing them in the replacement would
    // show.
    ASSERT_EQ(chown(Script("{A}").c_str(), 1234, 5678), 0);

    EXPECT_FALSE(PayloadsManager::FixInstallSymlinkInstructionInPrevPatchUS({"{A}", "{NoScript}"}));
    const std::string corrected = ReadFile(Script("{A}"));
    EXPECT_EQ(corrected, "InstallSymlink(\"/Applications/P\", \"/x\"),true)\n");
    struct stat first {};
    ASSERT_EQ(stat(Script("{A}").c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 07777, 0640u);
    EXPECT_EQ(first.st_uid, 1234u);
    EXPECT_EQ(first.st_gid, 5678u);

    EXPECT_FALSE(PayloadsManager::FixInstallSymlinkInstructionInPrevPatchUS({"{A}"}));
    // A file swapped in for the old one has its own inode number even when the content is the
    // same, which comparing the text alone would miss.
    struct stat second {};
    ASSERT_EQ(stat(Script("{A}").c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);  // not written again
    EXPECT_EQ(ReadFile(Script("{A}")), corrected);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"{A}.js"});
}

// Joined to the folder unchecked, "../evil" would name evil.js one level up and ".." would name
// "...js". Both files hold a line that would be corrected if they were reached.
TEST_F(UninstallScriptTest, CodesThatAreNotOneNameReachNoOtherFile) {
    const std::string outside = "InstallSymlink(\"a\"))\n";
    WriteFile(mFolder + "/../evil.js", outside);
    WriteFile(mFolder + "/...js", outside);
    PayloadsManager::FixInstallSymlinkInstructionInPrevPatchUS({"../evil", "..", ".", "", "sub/x"});
    EXPECT_EQ(ReadFile(mFolder + "/../evil.js"), outside);
    EXPECT_EQ(ReadFile(mFolder + "/...js"), outside);
}

TEST_F(UninstallScriptTest, MissingOrEmptyScriptIsNotTouched) {
    EXPECT_FALSE(PayloadsManager::LoadAndUpdateUninstallScript(FileSystemPath(Script("{Missing}"))));
    EXPECT_FALSE(std::filesystem::exists(Script("{Missing}")));
    WriteFile(Script("{Empty}"), "");
    EXPECT_FALSE(PayloadsManager::LoadAndUpdateUninstallScript(FileSystemPath(Script("{Empty}"))));
    EXPECT_EQ(ReadFile(Script("{Empty}")), "");
}

TEST_F(UninstallScriptTest, FailedWriteLeavesTheScriptIntact) {
    // A script larger than the file-size limit of the process that corrects it: the new file
    // cannot be written whole, as on a full disk.
    std::string original;
    // Each line has at least 36 bytes, so the script exceeds 70,000 bytes, far above the limit of
    // 4096 set below.
    for (int i = 0; i < 2000; ++i) original += "InstallSymlink(\"/Applications/P" + std::to_string(i) + "\"))\n";
    WriteFile(Script("{A}"), original);

    // The limit is set in a child process so that it does not stay in force for the test runner.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
        // the code has to handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool changed = PayloadsManager::LoadAndUpdateUninstallScript(FileSystemPath(Script("{A}")));
        // _exit keeps the child from returning into its copy of the test runner and from running
        // inherited exit handlers.
        _exit(changed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the correction must report the failed write";
    EXPECT_EQ(ReadFile(Script("{A}")), original);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"{A}.js"});
}

// Following the link would change the target, and renaming a new file over it would turn the link
// into a plain file. The last two checks cover one case each.
TEST_F(UninstallScriptTest, ScriptThatIsALinkIsLeftAlone) {
    const std::string target = mDir / "elsewhere.js";
    WriteFile(target, "InstallSymlink(\"a\"))\n");
    ASSERT_EQ(symlink(target.c_str(), Script("{A}").c_str()), 0);
    EXPECT_FALSE(PayloadsManager::LoadAndUpdateUninstallScript(FileSystemPath(Script("{A}"))));
    EXPECT_TRUE(std::filesystem::is_symlink(Script("{A}")));
    EXPECT_EQ(ReadFile(target), "InstallSymlink(\"a\"))\n");
}

}  // namespace
