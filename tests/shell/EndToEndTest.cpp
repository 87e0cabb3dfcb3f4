// The built program run from a copied bundle inside a temporary root: standard output, exit
// status, the update-manager report and the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "BundleRun.h"
#include "TestSupport.h"

namespace {

using testsupport::BundleRun;
using testsupport::RunOptions;
using testsupport::RunResult;

const std::string kBannerRow(109, '*');

// The variable is what makes a run count as started by the update manager: it logs "ZUV mode" and
// writes a report. Without it the run logs "StandAlone mode" and reports nothing.
RunOptions UnderUpdateManager(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.env["VANTREL_CLIENT_APP_PATH"] = "/Applications/Orvex Updater.app";
    return options;
}

bool IsDigits(const std::string& text, std::size_t at, std::size_t count) {
    // Checked first so that the loop cannot read past the end. A count of 0 answers true, which is
    // why SplitEntry rules out an empty pid itself.
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// "YYYY-MM-DD HH:MM:SS [pid] text"
bool SplitEntry(const std::string& line, std::string& pid, std::string& text) {
    // A "d" stands for one digit, any other character for itself. The shape is 21 characters long,
    // so the pid starts at index 21; for the pid 77 the closing bracket is at 23 and the text
    // starts at 25.
    const std::string shape = "dddd-dd-dd dd:dd:dd [";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !IsDigits(line, i, 1) : line[i] != shape[i]) return false;
    std::size_t close = line.find("] ", shape.size());
    if (close == std::string::npos || close == shape.size() || !IsDigits(line, shape.size(), close - shape.size()))
        return false;
    pid = line.substr(shape.size(), close - shape.size());
    text = line.substr(close + 2);
    return true;
}

// Every line of the log is one entry of the one run: time, [pid], then the marker or the
// "QLM: _info_: " text. Returns the texts after the prefix.
std::vector<std::string> LogTexts(const RunResult& result) {
    std::vector<std::string> texts;
    std::set<std::string> pids;
    for (const std::string& line : result.LogLines()) {
        std::string pid, text;
        EXPECT_TRUE(SplitEntry(line, pid, text)) << line;
        pids.insert(pid);
        texts.push_back(text);
    }
    // Holds for the log of exactly one run: an empty log gives 0 and a second run adds its own
    // pid. LaterRunsAppendToTheLog therefore counts lines itself.
    EXPECT_EQ(pids.size(), 1u);
    return texts;
}

// Checks the fixed frame of a session (marker, banner, start, build, banner, and the closing entry
// at the end) and then that the wanted texts occur in the given order, with other entries allowed
// between them.
void ExpectSessionLog(const RunResult& result, const std::vector<std::string>& inOrder) {
    std::vector<std::string> texts = LogTexts(result);
    // Five opening entries and the closing one; fewer would make the indexes below run past the
    // end. A failure here leaves only this helper, and the calling test goes on.
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0], "__QLM_LOG_FILE__");
    for (std::size_t i = 1; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].compare(0, 13, "QLM: _info_: "), 0) << texts[i];
    EXPECT_EQ(texts[1], "QLM: _info_: " + kBannerRow);
    EXPECT_EQ(texts[2], "QLM: _info_: Starting the Patch Session");
    EXPECT_EQ(texts[3], "QLM: _info_: Build#2.1.59.0");
    EXPECT_EQ(texts[4], "QLM: _info_: " + kBannerRow);
    EXPECT_EQ(texts.back(), "QLM: _info_: Ending the Patch Session");
    // The search starts behind the opening entries and never goes back. Once a text is missing, at
    // stays at the end, so the texts after it are reported as missing too; the first message is
    // the one to follow.
    std::size_t at = 5;
    for (const std::string& wanted : inOrder) {
        while (at < texts.size() && texts[at] != "QLM: _info_: " + wanted) ++at;
        EXPECT_LT(at, texts.size()) << "missing or out of order: " << wanted;
    }
}

}  // namespace

TEST(EndToEnd, UnknownModeEndsWith1AndIsReported) {
    BundleRun run;
    RunResult result = run.Run(UnderUpdateManager({"--mode=bogus"}));
    EXPECT_EQ(result.exitStatus, 1);
    // No "UI mode:" line appears, since the arguments are refused before a mode is announced.
    EXPECT_EQ(result.out, "Begin Orvex Update\nEnd Orvex Update.  Exit code: 1\n");
    // The report does not carry the exit code: 1 here, and 5, 14 and 9999 in the tests below, all
    // give result 2 with an empty message.
    EXPECT_EQ(result.report, "{\"result\":2,\"message\":\"\"}\n");
    ExpectSessionLog(result, {"Patcher running in ZUV mode", "Called InstallerEngine::Main",
                              "Called InstallerEngine::ProcessArgumentVector",
                              "Returning from InstallerEngine::ProcessArgumentVector",
                              "Returning from InstallerEngine::Main",
                              "Patcher returned exitCode Incomplete/TryAgain, Unknown failure occured."});
}

TEST(EndToEnd, TerminalModeEndsWith5) {
    BundleRun run;
    RunResult result = run.Run(UnderUpdateManager({"--mode=terminal"}));
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Terminal",
                                                           "End Orvex Update.  Exit code: 5"}));
    EXPECT_EQ(result.report, "{\"result\":2,\"message\":\"\"}\n");
    ExpectSessionLog(result, {"Patcher running in ZUV mode", "Patcher running in Terminal Mode",
                              "Patcher returned exitCode Incomplete/TryAgain, Unknown failure occured."});
}

TEST(EndToEnd, SilentModeWithoutAdministratorRightsEndsWith14) {
    if (!testsupport::CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    BundleRun run;
    RunOptions options = UnderUpdateManager({"--mode=silent", "--callerID=ZUV6"});
    // The user decides the outcome: as root, silent mode gets past the rights check and can end
    // with 0, as RootWithoutTmpGetsOneLikeTheSystemsAndTheRunGoesOn shows.
    options.asNobody = true;
    RunResult result = run.Run(options);
    EXPECT_EQ(result.exitStatus, 14) << result.err;
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Silent",
                                                           "End Orvex Update.  Exit code: 14"}));
    EXPECT_EQ(result.report, "{\"result\":2,\"message\":\"\"}\n");
    ExpectSessionLog(result, {"Patcher running in ZUV mode", "Patcher running in Silent Mode",
                              "Returning from InstallerEngine::Main"});
}

TEST(EndToEnd, StartedByHandSendsNoReport) {
    BundleRun run;
    RunOptions options;
    options.args = {"--mode=terminal"};
    RunResult result = run.Run(options);
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(result.report, "");
    ExpectSessionLog(result, {"Patcher running in StandAlone mode", "Patcher running in Terminal Mode"});
    // This entry goes with the report to the update manager, so a run started by hand must not
    // have it.
    for (const std::string& text : LogTexts(result)) EXPECT_EQ(text.find("Patcher returned exitCode"), std::string::npos);
}

TEST(EndToEnd, PatchFolderPathTooLongEndsWith9999AndIsReported) {
    // A patch folder whose path passes 1024 bytes cannot be the run's source folder.
    std::string deep;
    while (deep.size() < 1100) deep += (deep.empty() ? "" : "/") + std::string(100, 'd');
    // The loop stops at eleven names of 100 letters with ten slashes between them, 1110 bytes. One
    // single name of that length would pass the usual limit of 255 bytes for a file name and could
    // not be made.
    BundleRun run(deep);
    RunResult result = run.Run(UnderUpdateManager({"--mode=terminal"}));
    // An exit status keeps only the low eight bits: 9999 is 39 * 256 + 15, so the caller sees 15
    // while the closing line prints the full code.
    EXPECT_EQ(result.exitStatus, 9999 % 256);
    EXPECT_EQ(result.out, "Begin Orvex Update\nEnd Orvex Update.  Exit code: 9999\n");
    EXPECT_EQ(result.report, "{\"result\":2,\"message\":\"\"}\n");
    ExpectSessionLog(result, {"Patcher running in ZUV mode",
                              "Patcher returned exitCode Incomplete/TryAgain, Unknown failure occured."});
}

TEST(EndToEnd, LaterRunsAppendToTheLog) {
    BundleRun run;
    run.Run(UnderUpdateManager({"--mode=bogus"}));
    RunResult second = run.Run(UnderUpdateManager({"--mode=terminal"}));
    std::vector<std::string> lines = second.LogLines();
    std::size_t markers = 0, sessions = 0;
    for (const std::string& line : lines) {
        if (line.find("__QLM_LOG_FILE__") != std::string::npos) ++markers;
        if (line.find("Starting the Patch Session") != std::string::npos) ++sessions;
    }
    // The marker heads the file and not the run, so the second run, finding a log already there,
    // adds a session but no marker.
    EXPECT_EQ(markers, 1u);
    EXPECT_EQ(sessions, 2u);
    // The report file is appended to as well, one line for each run.
    EXPECT_EQ(second.ReportLines().size(), 2u);
}

TEST(EndToEnd, FIFOAtTheLogPathNeitherHangsNorIsWritten) {
    BundleRun run;
    // Opening a FIFO for writing normally blocks until a reader comes, and none ever does here;
    // the timeout below turns such a hang into a failure.
    ASSERT_EQ(mkfifo(run.logPath().c_str(), 0666), 0);
    RunOptions options;
    options.args = {"--mode=terminal"};
    options.timeoutSeconds = 30;
    RunResult result = run.Run(options);
    EXPECT_EQ(result.exitStatus, 5);
    struct stat info;
    // lstat looks at the path itself, so a link put there would not pass for a regular file. The
    // FIFO must have been replaced by a real log.
    ASSERT_EQ(lstat(run.logPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    ExpectSessionLog(result, {"Patcher running in Terminal Mode"});
}

TEST(EndToEnd, LinkAtTheLogPathLeavesItsTargetAlone) {
    BundleRun run;
    std::string target = run.root() + "/precious.txt";
    testsupport::WriteFile(target, "keep me\n");
    ASSERT_EQ(symlink(target.c_str(), run.logPath().c_str()), 0);
    RunOptions options;
    options.args = {"--mode=terminal"};
    RunResult result = run.Run(options);
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(testsupport::ReadFile(target), "keep me\n");
    // A full session log is expected as well, so leaving the target alone by not logging at all
    // would not be enough.
    ExpectSessionLog(result, {"Patcher running in Terminal Mode"});
}

TEST(EndToEnd, UnwritableLogFolderTurnsLoggingOffOnly) {
    BundleRun run;
    testsupport::RemoveTree(run.root() + "/tmp");
    // With a plain file in its place, nothing can be opened below "tmp", not even by root, whom
    // missing permission bits would not stop.
    testsupport::WriteFile(run.root() + "/tmp", "not a folder");
    RunResult result = run.Run(UnderUpdateManager({"--mode=bogus"}));
    EXPECT_EQ(result.exitStatus, 1);
    // Output, exit status and report are the same as in UnknownModeEndsWith1AndIsReported, where
    // the log can be written.
    EXPECT_EQ(result.out, "Begin Orvex Update\nEnd Orvex Update.  Exit code: 1\n");
    EXPECT_EQ(result.report, "{\"result\":2,\"message\":\"\"}\n");
}

TEST(EndToEnd, RootWithoutTmpGetsOneLikeTheSystemsAndTheRunGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "the silent mode needs root";
    BundleRun run;
    testsupport::RemoveTree(run.root() + "/tmp");
    RunResult result = run.Run(UnderUpdateManager({"--mode=silent"}));
    // An empty patch folder: nothing applies and nothing fails.
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    struct stat info;
    ASSERT_EQ(lstat((run.root() + "/tmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Everyone may make files there, but the sticky bit lets users remove only their own. The
    // comparison is exact, so the umask must not narrow the mode: 022 would leave 01755.
    EXPECT_EQ(info.st_mode & 07777, 01777u);
    ExpectSessionLog(result, {"Patcher running in Silent Mode", "Returning from InstallerEngine::Main"});
}

TEST(EndToEnd, RootThatDoesNotExistEndsTheRunAtOnceWritingNothing) {
    BundleRun run;
    const std::string missing = run.root() + "/no-such-machine";
    RunOptions options = UnderUpdateManager({"--mode=silent"});
    options.env["QUARNIX_ROOT"] = missing;
    RunResult result = run.Run(options);
    EXPECT_EQ(result.exitStatus, 9999 % 256);
    EXPECT_EQ(result.out, "Begin Orvex Update\nEnd Orvex Update.  Exit code: 9999\n");
    std::vector<std::string> errors = testsupport::SplitLines(result.err);
    ASSERT_EQ(errors.size(), 1u) << result.err;
    EXPECT_NE(errors[0].find(missing), std::string::npos) << errors[0];
    // No report even under the update manager, unlike the patch folder whose path is too long,
    // which ends with 9999 too but is reported.
    EXPECT_EQ(result.report, "");
    struct stat info;
    // A missing root is not made, whereas a missing "tmp" inside an existing root is.
    EXPECT_NE(lstat(missing.c_str(), &info), 0);
}

TEST(EndToEnd, RootWithoutTmpAnotherUserMayNotMakeStillChecksTheCommandLineAndTheRightsFirst) {
    if (!testsupport::CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    BundleRun run;
    testsupport::RemoveTree(run.root() + "/tmp");
    const std::string noTmp = "Quarnix: cannot make " + run.root() + "/tmp: Permission denied\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> out;
        std::string err;
    };
    // The order of the checks shows in the codes: arguments first, then the mode, then the rights,
    // and only then the folder, so the first three rows print no error about it. "-norespawn"
    // keeps the normal user's graphical run from starting itself again, so this very process
    // reaches the missing folder.
    const std::vector<Case> cases = {
        {{"--mode=bogus"}, 1, {"Begin Orvex Update", "End Orvex Update.  Exit code: 1"}, ""},
        {{"--mode=terminal"}, 5, {"Begin Orvex Update", "UI mode: Terminal", "End Orvex Update.  Exit code: 5"}, ""},
        {{"--mode=silent"}, 14, {"Begin Orvex Update", "UI mode: Silent", "End Orvex Update.  Exit code: 14"}, ""},
        // Past the checks, the install could take no installer lock without it.
        {{"-norespawn"}, 9999, {"Begin Orvex Update", "UI mode: Full GUI", "End Orvex Update.  Exit code: 9999"},
         noTmp},
    };
    for (const Case& c : cases) {
        RunOptions options = UnderUpdateManager(c.args);
        options.asNobody = true;
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
        RunResult result = run.Run(options);
        EXPECT_EQ(result.exitStatus, c.code % 256) << c.args[0] << result.err;
        EXPECT_EQ(result.OutLines(), c.out) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
        EXPECT_EQ(result.report, "{\"result\":2,\"message\":\"\"}\n") << c.args[0];
        struct stat info;
        // The folder must still be missing after each case, which also gives the next one the same
        // start.
        EXPECT_NE(lstat((run.root() + "/tmp").c_str(), &info), 0) << c.args[0];
        // Reports are appended and the cases share one BundleRun, so without this the second case
        // would find two lines.
        testsupport::RemoveTree(run.reportPath());
    }
}
