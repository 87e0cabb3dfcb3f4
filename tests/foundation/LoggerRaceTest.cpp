// Several runs starting the log at the same moment: one log with one marker line, and every
// run's lines in it, whatever the log path held before, whatever the file system or the
// replacement lock allow, and whichever runs are killed on the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QLMLogger.h"
#include "SyscallFilter.h"
#include "TestSupport.h"

namespace {

const int kRuns = 8;
const int kLinesPerRun = 20;

const std::string kMarker = "__QLM_LOG_FILE__";

// What one run does: starts the log, writes kLinesPerRun entries naming itself, ends the log.
// A run given the descriptors of a pipe pair waits there before its end: it writes one byte to
// logged[1] (the digit of its number) and ends once end[0] is closed.
void LogOneRun(int run, const int* logged = nullptr, const int* end = nullptr) {
    QLM_Logger_Start(true);
    for (int line = 0; line < kLinesPerRun; ++line) QLM_Logger_Log("%s: %s: run %d line %d\n", "QLM", "_info_", run, line);
    char c = static_cast<char>('0' + run);  // says which run has written its lines
    if (logged != nullptr && (write(logged[1], &c, 1) != 1 || read(end[0], &c, 1) < 0)) _exit(1);
    QLM_Logger_End();
}

// The pipes between the test and runs that start together: the runs wait on gate until the test
// closes it; each run (that stays) writes to logged once it has written its lines and ends once
// end is closed.
struct RunPipes {
    int gate[2], logged[2], end[2];
    bool Made() { return pipe(gate) == 0 && pipe(logged) == 0 && pipe(end) == 0; }
};

// Forks kRuns runs waiting on the gate, each writing kLinesPerRun entries; the test's ends of
// the pipes are left open, the runs' closed.
std::vector<pid_t> ForkRuns(RunPipes& pipes, bool stayUntilAllLogged) {
    std::vector<pid_t> runs;
    for (int run = 0; run < kRuns; ++run) {
        pid_t pid = fork();
        if (pid == 0) {
            close(pipes.gate[1]);
            close(pipes.logged[0]);
            close(pipes.end[1]);
            char c;
            if (read(pipes.gate[0], &c, 1) < 0) _exit(1);
            if (stayUntilAllLogged)
                LogOneRun(run, pipes.logged, pipes.end);
            else
                LogOneRun(run);
            _exit(0);
        }
        if (pid > 0) runs.push_back(pid);
    }
    close(pipes.gate[0]);
    close(pipes.logged[1]);
    close(pipes.end[0]);
    return runs;
}

// Starts kRuns processes that wait on one pipe, so that their log starts meet, each writing
// kLinesPerRun entries; returns when all have ended, false when one did not end cleanly. With
// stayUntilAllLogged, no run ends before every run has written its lines, as runs that wait for
// the installer host do not.
bool StartRunsTogether(bool stayUntilAllLogged = false) {
    RunPipes pipes;
    if (!pipes.Made()) return false;
    std::vector<pid_t> runs = ForkRuns(pipes, stayUntilAllLogged);
    close(pipes.gate[1]);  // opens the gate for all at once
    char c;
    for (size_t run = 0; stayUntilAllLogged && run < runs.size(); ++run)
        if (read(pipes.logged[0], &c, 1) != 1) break;
    close(pipes.logged[0]);
    close(pipes.end[1]);  // lets them end
    bool clean = runs.size() == static_cast<size_t>(kRuns);
    for (pid_t pid : runs) {
        int status = 0;
        clean = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && clean;
    }
    return clean;
}

// The log under root holds one marker line, first, and every line of runs 0 to runs - 1; nothing
// the runs made on the way is left beside it. A log that was kept begins with what it held.
void ExpectLogOfRuns(const testsupport::TempDir& root, int runs, const std::string& what,
                     const std::string& kept = "", bool killedRunsLeftFiles = false) {
    const std::string text = testsupport::ReadFile(root / "tmp/qlm.log");
    std::vector<std::string> lines = testsupport::SplitLines(text);
    ASSERT_FALSE(lines.empty()) << what;
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << what << ": the log was not kept";
    const size_t before = kept.empty() ? 1u : testsupport::SplitLines(kept).size();
    EXPECT_NE(lines[0].find("] " + kMarker), std::string::npos) << what << ": " << lines[0];
    std::set<std::string> seen;
    int markers = 0;
    for (const std::string& line : lines) {
        if (line.find(kMarker) != std::string::npos) ++markers;
        std::string::size_type text = line.find("] QLM: _info_: ");
        if (text != std::string::npos) seen.insert(line.substr(text + 15));
    }
    EXPECT_EQ(markers, 1) << what;
    EXPECT_EQ(lines.size(), before + static_cast<size_t>(runs * kLinesPerRun)) << what;
    std::set<int> runsMissingLines;
    for (int run = 0; run < runs; ++run)
        for (int line = 0; line < kLinesPerRun; ++line)
            if (seen.count("run " + std::to_string(run) + " line " + std::to_string(line)) == 0)
                runsMissingLines.insert(run);
    EXPECT_TRUE(runsMissingLines.empty()) << what << ": " << runsMissingLines.size() << " runs lost lines";
    // A run killed on its way may leave the new log it was writing, or a folder it moved aside.
    for (const std::string& name : testsupport::FolderNames(root / "tmp"))
        EXPECT_TRUE(name == "qlm.log" || (killedRunsLeftFiles && name.compare(0, 8, "qlm.log.") == 0))
            << what << ": " << name;
}

// A log of this program that is one byte over its size limit.
std::string OversizedLog() {
    std::string log = "2020-01-01 00:00:00 [1] " + kMarker + "\n";
    log.resize(5120001, 'x');
    return log;
}

// What the log path holds before the runs start.
struct StartState {
    const char* name;
    bool present;
    std::string contents;
    bool kept;  // the runs append to it
};

// Ten rounds of kRuns runs starting together from each start, each round checked.
void RunRounds(const testsupport::TempDir& root, const std::vector<StartState>& starts, bool stayUntilAllLogged) {
    const std::string log = root / "tmp/qlm.log";
    for (const StartState& start : starts) {
        for (int round = 0; round < 10; ++round) {
            unlink(log.c_str());
            if (start.present) testsupport::WriteFile(log, start.contents);
            ASSERT_TRUE(StartRunsTogether(stayUntilAllLogged)) << start.name;

            ExpectLogOfRuns(root, kRuns, std::string(start.name) + ", round " + std::to_string(round),
                            start.kept ? start.contents : "");
        }
    }
}

}  // namespace

TEST(LoggerRace, RunsStartingTogetherShareOneLogWithOneMarker) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    RunRounds(root,
              {{"no log", false, "", false},
               {"a log without its marker", true, "not a log\n", false},
               {"an oversized log", true, OversizedLog(), false}},
              false);
}

// Runs that stay until all have written, as runs do while they wait for the installer host: no
// run's lines go to a log that another run replaced. Beside a log just under its size limit the
// first runs push it over the limit while the others start; it is kept while runs write to it.
TEST(LoggerRace, RunsThatStayLoseNoLinesAlsoNextToTheSizeLimit) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    std::string justUnder = "2020-01-01 00:00:00 [1] " + kMarker + "\n";
    const std::string filler(99, 'f');
    while (justUnder.size() + filler.size() + 1 <= 5120000 - 500) justUnder += filler + "\n";
    RunRounds(root,
              {{"no log", false, "", false},
               {"a log without its marker", true, "not a log\n", false},
               {"an oversized log", true, OversizedLog(), false},
               {"a log just under its size limit", true, justUnder, true}},
              true);
}

// Where the file system cannot rename without replacing, a new log is placed under the
// replacement lock and never shows a second name: a run that starts while another run's placement
// is under way takes the other's log for its own, not for a planted hard link to replace. The
// first run is held at each of its name changes; the second runs at the first hold that finds
// something at the log path.
TEST(LoggerRace, RunStartingDuringAPlacementWithoutNoReplaceRenamesSharesTheLog) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    const std::string log = root / "tmp/qlm.log";
    testsupport::SyscallFilter sameFileSystem;
    sameFileSystem.renameNoReplaceUnsupported = true;
    testsupport::SyscallFilter held = sameFileSystem;
    held.holdNameChanges = true;

    testsupport::FilteredChild first(held, [] { LogOneRun(0); });
    ASSERT_TRUE(first.Installed());
    bool secondRan = false;
    while (first.NextHeldCall()) {
        struct stat info;
        if (secondRan || lstat(log.c_str(), &info) != 0) continue;
        EXPECT_EQ(info.st_nlink, 1u);
        testsupport::FilteredChild second(sameFileSystem, [] { LogOneRun(1); });
        ASSERT_TRUE(second.Wait());
        secondRan = true;
    }
    ASSERT_TRUE(first.Wait());
    if (!secondRan) {
        testsupport::FilteredChild second(sameFileSystem, [] { LogOneRun(1); });
        ASSERT_TRUE(second.Wait());
    }
    ExpectLogOfRuns(root, 2, "second run during the first one's placement");
}

// A run that cannot have the replacement lock changes nothing at the log path: another run may
// hold the lock and be about to replace what stands there. A log that is in place, or a free
// path, needs no lock.
TEST(LoggerRace, RunWithoutTheReplacementLockLeavesWhatIsToBeReplaced) {
    const std::string oversized = OversizedLog();
    const std::string validLog = "2020-01-01 00:00:00 [1] " + kMarker + "\n";
    struct Start {
        const char* name;
        bool present;
        std::string contents;
        bool logs;  // the run's lines reach the log
    };
    const Start starts[] = {
        {"no log", false, "", true},
        {"a log", true, validLog, true},
        {"a log without its marker", true, "not a log\n", false},
        {"an oversized log", true, oversized, false},
    };
    for (const Start& start : starts) {
        testsupport::TempDir root;
        testsupport::UseRoot(root.path());
        const std::string log = root / "tmp/qlm.log";
        if (start.present) testsupport::WriteFile(log, start.contents);
        struct stat before = {};
        if (start.present) {
            ASSERT_EQ(stat(log.c_str(), &before), 0) << start.name;
        }

        testsupport::SyscallFilter noLock;
        noLock.flockUnavailable = true;
        testsupport::FilteredChild run(noLock, [] { LogOneRun(0); });
        ASSERT_TRUE(run.Installed());
        ASSERT_TRUE(run.Wait()) << start.name;

        EXPECT_EQ(testsupport::FolderNames(root / "tmp"), std::vector<std::string>{"qlm.log"}) << start.name;
        std::string text = testsupport::ReadFile(log);
        if (start.logs) {
            EXPECT_EQ(testsupport::SplitLines(text).size(), 1u + kLinesPerRun) << start.name;
            EXPECT_NE(text.find("run 0 line " + std::to_string(kLinesPerRun - 1)), std::string::npos) << start.name;
        } else {
            struct stat after = {};
            ASSERT_EQ(stat(log.c_str(), &after), 0) << start.name;
            EXPECT_EQ(after.st_ino, before.st_ino) << start.name;
            EXPECT_TRUE(text == start.contents) << start.name;
        }
    }
}

namespace {

const uid_t kNobody = 65534;

// What another user may have left at the log path.
struct Planting {
    const char* name;
    std::function<void(const std::string& log)> plant;
};

std::vector<Planting> OtherUsersPlantings() {
    return {
        {"another user's log, open to all",
         [](const std::string& log) {
             testsupport::WriteFile(log, "2020-01-01 00:00:00 [1] " + kMarker + "\n");
             chown(log.c_str(), kNobody, kNobody);
             chmod(log.c_str(), 0666);
         }},
        {"another user's folder holding a file",
         [](const std::string& log) {
             testsupport::MakeDirs(log);
             testsupport::WriteFile(log + "/kept", "kept");
             chown(log.c_str(), kNobody, kNobody);
         }},
    };
}

void ClearLogFolder(const testsupport::TempDir& root) {
    for (const std::string& name : testsupport::FolderNames(root / "tmp"))
        testsupport::RemoveTree(root / ("tmp/" + name));
}

// The log is root's own: one name, no write for group or others.
void ExpectRootsOwn(const std::string& log, const std::string& what) {
    struct stat info;
    ASSERT_EQ(lstat(log.c_str(), &info), 0) << what;
    EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & 022) == 0 && info.st_nlink == 1)
        << what << ": mode " << std::oct << info.st_mode << std::dec << ", owner " << info.st_uid << ", "
        << info.st_nlink << " names";
}

}  // namespace

// A run killed at each of its name changes while it replaces what another user put at the log
// path (the kill comes before the change takes place): the runs after it share one log of root's
// with one marker and lose no line.
TEST(LoggerRace, RunKilledAtEachStepOfAReplacementLeavesOneLogToTheRunsAfter) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    const std::string log = root / "tmp/qlm.log";
    testsupport::SyscallFilter held;
    held.holdNameChanges = true;
    for (const Planting& planting : OtherUsersPlantings()) {
        for (int step = 0;; ++step) {
            const std::string what = std::string(planting.name) + ", killed at name change " + std::to_string(step);
            ClearLogFolder(root);
            planting.plant(log);
            testsupport::FilteredChild killed(held, [] { LogOneRun(99); });
            ASSERT_TRUE(killed.Installed());
            bool reached = true;
            for (int call = 0; call <= step && reached; ++call) reached = killed.NextHeldCall();
            if (!reached) break;  // the run made no further change: every step was met
            killed.Kill();
            ASSERT_TRUE(StartRunsTogether(true)) << what;
            ExpectLogOfRuns(root, kRuns, what, "", true);
            ExpectRootsOwn(log, what);
            ASSERT_LT(step, 20) << "a start that never ends its name changes";
        }
    }
}

// Runs killed at random moments while they start together over what another user put at the log
// path: the runs that live on write to one log of root's, with one marker, and lose no line.
TEST(LoggerRace, RunsKilledAtRandomMomentsLoseNoLineOfTheOthers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    const std::string log = root / "tmp/qlm.log";
    std::mt19937 random(static_cast<unsigned>(getpid()));
    const int kVictims = 3;  // runs kRuns - kVictims .. kRuns - 1
    for (const Planting& planting : OtherUsersPlantings()) {
        for (int round = 0; round < 15; ++round) {
            const std::string what = std::string(planting.name) + ", round " + std::to_string(round);
            ClearLogFolder(root);
            planting.plant(log);
            RunPipes pipes;
            ASSERT_TRUE(pipes.Made());
            std::vector<pid_t> runs = ForkRuns(pipes, true);
            close(pipes.gate[1]);
            for (int victim = kRuns - kVictims; victim < kRuns; ++victim) {
                usleep(std::uniform_int_distribution<unsigned>(0, 1500)(random));
                kill(runs[static_cast<std::size_t>(victim)], SIGKILL);
            }
            // The runs that live on have all written before any ends; a killed run may have too.
            std::set<char> written;
            for (char c; static_cast<int>(written.size()) < kRuns - kVictims &&
                         read(pipes.logged[0], &c, 1) == 1;)
                if (c - '0' < kRuns - kVictims) written.insert(c);
            EXPECT_EQ(static_cast<int>(written.size()), kRuns - kVictims) << what;
            close(pipes.end[1]);
            for (std::size_t run = 0; run < runs.size(); ++run) {
                int status = 0;
                ASSERT_EQ(waitpid(runs[run], &status, 0), runs[run]);
                if (run < static_cast<std::size_t>(kRuns - kVictims)) {
                    EXPECT_TRUE(WIFEXITED(status)) << what;
                }
            }

            close(pipes.logged[0]);
            ExpectRootsOwn(log, what);
            const std::string text = testsupport::ReadFile(log);
            std::vector<std::string> lines = testsupport::SplitLines(text);
            ASSERT_FALSE(lines.empty()) << what;
            EXPECT_NE(lines[0].find("] " + kMarker), std::string::npos) << what;
            EXPECT_EQ(text.find(kMarker, lines[0].size()), std::string::npos) << what << ": a second marker";
            for (int run = 0; run < kRuns - kVictims; ++run)
                for (int line = 0; line < kLinesPerRun; ++line)
                    EXPECT_NE(text.find("QLM: _info_: run " + std::to_string(run) + " line " + std::to_string(line) +
                                        "\n"),
                              std::string::npos)
                        << what << ": run " << run << " lost line " << line;
        }
    }
}
