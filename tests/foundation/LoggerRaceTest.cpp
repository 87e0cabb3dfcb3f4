// Several runs starting the log at the same moment: one log with one marker line, and every
// run's lines in it, whatever the log path held before.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "QLMLogger.h"
#include "TestSupport.h"

namespace {

const int kRuns = 8;
const int kLinesPerRun = 20;

// Starts kRuns processes that wait on one pipe, so that their log starts meet, each writing
// kLinesPerRun entries; returns when all have ended, false when one did not end cleanly.
bool StartRunsTogether() {
    int gate[2];
    if (pipe(gate) != 0) return false;
    std::vector<pid_t> runs;
    for (int run = 0; run < kRuns; ++run) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) < 0) _exit(1);
            QLM_Logger_Start(true);
            for (int line = 0; line < kLinesPerRun; ++line)
                QLM_Logger_Log("%s: %s: run %d line %d\n", "QLM", "_info_", run, line);
            QLM_Logger_End();
            _exit(0);
        }
        if (pid > 0) runs.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // opens the gate for all at once
    bool clean = runs.size() == static_cast<size_t>(kRuns);
    for (pid_t pid : runs) {
        int status = 0;
        clean = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && clean;
    }
    return clean;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

}  // namespace

TEST(LoggerRace, RunsStartingTogetherShareOneLogWithOneMarker) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    const std::string log = root / "tmp/qlm.log";
    const std::string marker = "__QLM_LOG_FILE__";
    std::string oversized = "2020-01-01 00:00:00 [1] " + marker + "\n";
    oversized.resize(5120001, 'x');

    struct Start {
        const char* name;
        bool present;
        std::string contents;
    };
    const Start starts[] = {
        {"no log", false, ""},
        {"a log without its marker", true, "not a log\n"},
        {"an oversized log", true, oversized},
    };
    for (const Start& start : starts) {
        for (int round = 0; round < 10; ++round) {
            unlink(log.c_str());
            if (start.present) testsupport::WriteFile(log, start.contents);
            ASSERT_TRUE(StartRunsTogether()) << start.name;

            std::vector<std::string> lines = testsupport::SplitLines(testsupport::ReadFile(log));
            ASSERT_FALSE(lines.empty()) << start.name;
            EXPECT_NE(lines[0].find("] " + marker), std::string::npos) << start.name << ": " << lines[0];
            std::set<std::string> seen;
            int markers = 0;
            for (const std::string& line : lines) {
                if (line.find(marker) != std::string::npos) ++markers;
                std::string::size_type text = line.find("] QLM: _info_: ");
                if (text != std::string::npos) seen.insert(line.substr(text + 15));
            }
            EXPECT_EQ(markers, 1) << start.name << ", round " << round;
            EXPECT_EQ(lines.size(), 1u + kRuns * kLinesPerRun) << start.name << ", round " << round;
            std::set<int> runsMissingLines;
            for (int run = 0; run < kRuns; ++run)
                for (int line = 0; line < kLinesPerRun; ++line)
                    if (seen.count("run " + std::to_string(run) + " line " + std::to_string(line)) == 0)
                        runsMissingLines.insert(run);
            EXPECT_TRUE(runsMissingLines.empty())
                << start.name << ", round " << round << ": " << runsMissingLines.size() << " runs lost lines";
            // Nothing the runs made on the way is left beside the log.
            EXPECT_EQ(FolderNames(root / "tmp"), std::vector<std::string>{"qlm.log"}) << start.name;
        }
    }
}
