// The command line: which mode and caller each argument vector gives.
#include <gtest/gtest.h>

#include "InstallerEngine.h"
#include "TestSupport.h"

namespace {

// One row: the whole vector with the program path first, the expected return value, and the mode
// and caller the engine must hold afterwards, also when the vector is refused.
struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    bool accepted;
    int mode;
    int caller;
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { testsupport::UseRoot(mRoot.path()); }
    testsupport::TempDir mRoot;
};

}  // namespace

TEST_F(CommandLine, ModesAndCallersFollowTheTable) {
    const int gui = InstallerEngine::kUIModeFullGUI, terminal = InstallerEngine::kUIModeTerminal,
              silent = InstallerEngine::kUIModeSilent;
    const int zuv = InstallerEngine::kCallerZUVSilent, other = InstallerEngine::kCallerDefault;
    // Each mode is accepted in two spellings, so "GUI" passes and "SILENT" does not. The first
    // --mode decides even if it is bad; a good one after it does not help, and the mode stays full
    // GUI. The ZUV caller needs both silent mode and exactly "ZUV6", in either order, so it can be
    // settled only once both arguments are known.
    const ParseCase cases[] = {
        {"no arguments", {"/p/Quarnix"}, true, gui, other},
        {"gui", {"/p/Quarnix", "--mode=gui"}, true, gui, other},
        {"GUI", {"/p/Quarnix", "--mode=GUI"}, true, gui, other},
        {"terminal", {"/p/Quarnix", "--mode=terminal"}, true, terminal, other},
        {"Terminal", {"/p/Quarnix", "--mode=Terminal"}, true, terminal, other},
        {"silent", {"/p/Quarnix", "--mode=silent"}, true, silent, other},
        {"Silent", {"/p/Quarnix", "--mode=Silent"}, true, silent, other},
        {"wrong case", {"/p/Quarnix", "--mode=SILENT"}, false, gui, other},
        {"unknown value", {"/p/Quarnix", "--mode=bogus"}, false, gui, other},
        {"no equals sign", {"/p/Quarnix", "--mode"}, false, gui, other},
        {"equals sign last", {"/p/Quarnix", "--mode="}, false, gui, other},
        {"first occurrence wins", {"/p/Quarnix", "--mode=silent", "--mode=gui"}, true, silent, other},
        {"first (bad) occurrence wins", {"/p/Quarnix", "--mode=bad", "--mode=silent"}, false, gui, other},
        {"single dash ignored", {"/p/Quarnix", "-mode=silent"}, true, gui, other},
        {"no dashes ignored", {"/p/Quarnix", "mode=silent"}, true, gui, other},
        {"norespawn ignored", {"/p/Quarnix", "-norespawn", "--mode=silent"}, true, silent, other},
        {"empty key harmless", {"/p/Quarnix", "--=x", "--mode=silent"}, true, silent, other},
        {"empty argument", {"/p/Quarnix", "", "--mode=terminal"}, true, terminal, other},
        {"silent caller", {"/p/Quarnix", "--mode=silent", "--callerID=ZUV6"}, true, silent, zuv},
        {"caller before mode", {"/p/Quarnix", "--callerID=ZUV6", "--mode=Silent"}, true, silent, zuv},
        {"caller in gui mode", {"/p/Quarnix", "--callerID=ZUV6"}, true, gui, other},
        {"caller in terminal mode", {"/p/Quarnix", "--mode=terminal", "--callerID=ZUV6"}, true, terminal, other},
        {"caller in lower case", {"/p/Quarnix", "--mode=silent", "--callerID=zuv6"}, true, silent, other},
        {"other caller", {"/p/Quarnix", "--mode=silent", "--callerID=ZUV5"}, true, silent, other},
        {"empty caller", {"/p/Quarnix", "--mode=silent", "--callerID="}, true, silent, other},
        {"first caller wins", {"/p/Quarnix", "--mode=silent", "--callerID=x", "--callerID=ZUV6"}, true, silent, other},
    };
    for (const ParseCase& c : cases) {
        // A new engine for each row: the first occurrence of a key wins, so arguments kept from an
        // earlier row could hide those of this one.
        InstallerEngine engine("/tmp");
        EXPECT_EQ(engine.ProcessArgumentVector(c.arguments), c.accepted) << c.name;
        EXPECT_EQ(engine.mUIMode, c.mode) << c.name;
        EXPECT_EQ(engine.mCallerID, c.caller) << c.name;
    }
}

TEST_F(CommandLine, KeysAndValuesAreSplitAtTheFirstEqualsSign) {
    InstallerEngine engine("/tmp");
    ASSERT_TRUE(engine.ProcessArgumentVector(
        {"/p/Quarnix", "--a=b=c", "--flag", "--empty=", "--=v", "--a=second", "-x=y", "--spaced=one two"}));
    // "--a=b=c" gives "b=c" for a, and the later "--a=second" is dropped. "--flag" and "--empty="
    // both give an empty value, so the map cannot tell them apart. The program path and the
    // single-dash "-x=y" leave no entry.
    std::map<std::string, std::string> expected = {
        {"a", "b=c"}, {"flag", ""}, {"empty", ""}, {"", "v"}, {"spaced", "one two"}};
    EXPECT_EQ(engine.mArgumentMap, expected);
}

TEST_F(CommandLine, ConstructorRejectsAnInvalidPatchFolder) {
    EXPECT_THROW(InstallerEngine("relative/folder"), std::runtime_error);
    // The slash makes this path absolute, so its 1101 bytes alone are the reason for the refusal.
    EXPECT_THROW(InstallerEngine("/" + std::string(1100, 'a')), std::runtime_error);
    InstallerEngine engine("/some/folder/");
    // The trailing slash is dropped, so paths built from the folder can add their own.
    EXPECT_EQ(engine.mSourceFolder.AsUTF8String(), "/some/folder");
    EXPECT_EQ(engine.mExitCode, 0);
    // There is no payloads manager after construction; code that runs before one is made must
    // allow for null.
    EXPECT_EQ(engine.mPayloadsManager, nullptr);
}
