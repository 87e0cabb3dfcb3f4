// A normal user's graphical run starts the program again through the authorization object and
// ends with it: once, with the same arguments, with the relaunched program's status; a cancel
// ends with 0, a refusal (sudo's included) or a relaunch that could not be started with 4; the
// relaunched program never relaunches again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "BundleRun.h"
#include "TestSupport.h"

namespace {

using testsupport::BundleRun;
using testsupport::RunOptions;
using testsupport::RunResult;

const std::vector<std::string> kArguments = {"--mode=gui", "--product=Demo Suite", "-v", "--empty="};
const char* const kStartingLine = "Starting authenticated installer...";
const char* const kSystemLogLine = "See the system-wide log file under /Library/... for additional log messages.";

std::size_t CountLinesEndingWith(const std::vector<std::string>& lines, const std::string& tail) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    });
}

std::size_t CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& head) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.compare(0, head.size(), head) == 0; });
}

class Relaunch : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::CanRunAsNobody()) GTEST_SKIP() << "needs root to become user 65534";
    }

    // Runs the bundle as user 65534 in graphical mode with the agent answering authorize with
    // answer; without a display, so that whatever a relaunched run does ends quickly.
    // extraEnv is laid over the rest; an empty agent leaves QUARNIX_AUTH_AGENT unset.
    RunResult RunAsNobody(const std::string& answer, const std::string& agent = EXEC_TEST_AGENT_PATH,
                          const std::map<std::string, std::string>& extraEnv = {}) {
        return mRun.Run(NobodyOptions(answer, agent, extraEnv));
    }

    RunOptions NobodyOptions(const std::string& answer, const std::string& agent,
                             const std::map<std::string, std::string>& extraEnv) const {
        RunOptions options;
        options.args = kArguments;
        options.asNobody = true;
        if (!agent.empty()) options.env["QUARNIX_AUTH_AGENT"] = agent;
        options.env["EXEC_TEST_AGENT_ANSWER"] = answer;
        options.env["EXEC_TEST_AGENT_RECORD"] = RecordPath();
        for (const auto& variable : extraEnv) options.env[variable.first] = variable.second;
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QUARNIX_RELAUNCHED"};
        options.timeoutSeconds = 60;
        return options;
    }

    std::string RecordPath() const { return mRun.root() + "/tmp/agent-record"; }
    std::vector<std::string> Record() const {
        return access(RecordPath().c_str(), F_OK) == 0 ? testsupport::SplitLines(testsupport::ReadFile(RecordPath()))
                                                       : std::vector<std::string>();
    }

    BundleRun mRun;
};

TEST_F(Relaunch, GrantedRelaunchesOnceWithTheSameArgumentsAndEndsWithItsStatus) {
    RunResult result = RunAsNobody("0");

    // One launch through the agent: the bundle's executable and the arguments after the program
    // path, unchanged. The agent does not give root, and the relaunched run carries on as it is.
    std::vector<std::string> expected = {"uid=65534", "execute", mRun.executable()};
    expected.insert(expected.end(), kArguments.begin(), kArguments.end());
    EXPECT_EQ(Record(), expected);

    std::vector<std::string> log = result.LogLines();
    EXPECT_EQ(CountLinesEndingWith(log, kStartingLine), 1u) << result.log;
    EXPECT_EQ(CountLinesEndingWith(log, kSystemLogLine), 1u) << result.log;
    EXPECT_EQ(CountLinesEndingWith(log, "Relaunched without administrator rights; not relaunching again"), 1u)
        << result.log;

    // Both processes began; only the relaunched one wrote a closing line, and the first ended
    // after it.
    std::vector<std::string> out = result.OutLines();
    EXPECT_EQ(CountLinesStartingWith(out, "Begin Orvex Update"), 2u) << result.out;
    EXPECT_EQ(CountLinesStartingWith(out, "End Orvex Update.  Exit code: "), 1u) << result.out;
    // The relaunched run fails (no installed product, no display) and the first process ends
    // with its code.
    ASSERT_FALSE(out.empty());
    const std::string closing = "End Orvex Update.  Exit code: ";
    ASSERT_EQ(out.back().compare(0, closing.size(), closing), 0) << result.out;
    const int relaunchedCode = std::stoi(out.back().substr(closing.size()));
    EXPECT_NE(relaunchedCode, 0);
    EXPECT_EQ(result.exitStatus, relaunchedCode % 256) << result.err;
}

TEST_F(Relaunch, FirstProcessEndsAsTheLauncherReportsTheRelaunchedProgram) {
    struct Case {
        const char* ends;  // how the agent's launch ends
        int exitStatus;
    };
    // A run that succeeded, a failed install, a launcher that could not run the program, and a
    // program ended by a signal.
    for (const Case& c : {Case{"exit:0", 0}, Case{"exit:28", 28}, Case{"exit:127", 127}, Case{"signal:15", 143}}) {
        RunResult result = RunAsNobody("0", EXEC_TEST_AGENT_PATH,
                                       {{"EXEC_TEST_AGENT_EXECUTE_ENDS", c.ends},
                                        {"VANTREL_CLIENT_APP_PATH", "/Applications/Orvex Updater.app"}});
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.ends << result.err;
        EXPECT_NE(result.log.find(kStartingLine), std::string::npos) << c.ends;
        EXPECT_EQ(Record().size(), 3 + kArguments.size()) << c.ends;  // one launch asked for
        // Nothing but the first process wrote: it adds no closing line of its own, no closing
        // log line and no report.
        EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI"}))
            << c.ends;
        EXPECT_EQ(result.log.find("Ending the Patch Session"), std::string::npos) << c.ends;
        EXPECT_EQ(result.report, "") << c.ends;
        testsupport::RemoveTree(RecordPath());
    }
}

// A signal meant to stop the run (a caller's SIGTERM, a terminal's Ctrl-C or hang-up, also sent to
// the whole group) goes on to the relaunched run; the first process waits for it and ends with its
// status, whatever the relaunched run made of the signal.
TEST_F(Relaunch, FirstProcessPassesAStopSignalOnAndEndsWithTheRelaunchedRunsStatus) {
    struct Case {
        const char* name;
        int number;
        bool toTheGroup;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM, false}, Case{"SIGINT", SIGINT, false},
                          Case{"SIGHUP", SIGHUP, false}, Case{"SIGINT", SIGINT, true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.toTheGroup ? " to the group" : ""));
        const pid_t first =
            mRun.Start(NobodyOptions("0", EXEC_TEST_AGENT_PATH, {{"EXEC_TEST_AGENT_EXECUTE_ENDS", "await-signal"}}));
        auto awaiting = [this] {
            std::vector<std::string> record = Record();
            return !record.empty() && record.back() == "awaiting";
        };
        for (int waited = 0; !awaiting() && waited < 60000; waited += 5) usleep(5000);
        ASSERT_TRUE(awaiting()) << "the relaunched program did not begin";
        ASSERT_EQ(kill(c.toTheGroup ? -first : first, c.number), 0);
        RunResult result = mRun.Wait(first, 60);
        EXPECT_EQ(result.exitStatus, 100 + c.number) << result.err;
        // Sent to the group, the signal reaches the relaunched run directly too, which may have
        // ended before the first process passed it on.
        const std::string received = std::string("The relaunching process received ") + c.name;
        EXPECT_NE(result.log.find(c.toTheGroup ? received
                                               : received + " and passed it on to the relaunched program; it ends "
                                                            "with that program's status"),
                  std::string::npos)
            << result.log;
        EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI"}));
        testsupport::RemoveTree(RecordPath());
        testsupport::RemoveTree(mRun.logPath());
    }
}

TEST_F(Relaunch, SudoRefusalEndsWithFour) {
    // Without an agent the rights come from "sudo -v", which refuses user 65534 (no sudoers
    // entry) with the status it also gives a cancelled prompt. Without sudo installed the launch
    // of sudo itself fails, which ends with 4 all the same.
    RunResult result = RunAsNobody("0", "");
    EXPECT_EQ(result.exitStatus, 4) << result.err;
    EXPECT_TRUE(Record().empty());
    EXPECT_EQ(result.log.find(kStartingLine), std::string::npos);
    EXPECT_EQ(result.err.find("Authorization cancelled by user"), std::string::npos) << result.err;
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI"}));
}

TEST_F(Relaunch, CancelEndsWithZeroAndRefusalWithFourWithoutRelaunching) {
    struct Case {
        const char* answer;
        int exitStatus;
    };
    for (const Case& c : {Case{"1", 0}, Case{"5", 4}}) {
        RunResult result = RunAsNobody(c.answer);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.answer << result.err;
        EXPECT_TRUE(Record().empty()) << c.answer;
        EXPECT_EQ(result.log.find(kStartingLine), std::string::npos) << c.answer;
        // The parent ends inside the driver: no closing line, no report.
        EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI"}))
            << c.answer;
    }
}

TEST_F(Relaunch, RelaunchThatCannotStartEndsWithFour) {
    // An agent that grants the right and then cannot be started for the launch itself.
    const std::string agent = mRun.root() + "/tmp/fading-agent";
    testsupport::WriteFile(agent, "#!/bin/sh\n[ \"$1\" = authorize ] && chmod a-x \"$0\"\nexit 0\n");
    ASSERT_EQ(chmod(agent.c_str(), 0755), 0);
    ASSERT_EQ(chown(agent.c_str(), 65534, 65534), 0);

    RunResult result = RunAsNobody("0", agent);
    EXPECT_EQ(result.exitStatus, 4) << result.err;
    EXPECT_NE(result.log.find(kStartingLine), std::string::npos);
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI"}));
}

TEST_F(Relaunch, ComesBeforeTheRootsTmpWhichOnlyTheRelaunchedRunNeeds) {
    // A root no run has used yet, whose "tmp" user 65534 may not make: the first process still
    // relaunches; the relaunched one, which the agent leaves as user 65534, ends with 9999 there.
    testsupport::RemoveTree(mRun.root() + "/tmp");
    const std::string record = mRun.root() + "/vantrel/agent-record";
    RunResult result = RunAsNobody("0", EXEC_TEST_AGENT_PATH, {{"EXEC_TEST_AGENT_RECORD", record}});
    EXPECT_EQ(result.exitStatus, 9999 % 256) << result.err;
    ASSERT_EQ(access(record.c_str(), F_OK), 0) << "not relaunched: " << result.out << result.err;
    std::vector<std::string> launched = testsupport::SplitLines(testsupport::ReadFile(record));
    ASSERT_GE(launched.size(), 2u);
    EXPECT_EQ(launched[1], "execute");
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{"Begin Orvex Update", "UI mode: Full GUI",
                                                           "Begin Orvex Update", "UI mode: Full GUI",
                                                           "End Orvex Update.  Exit code: 9999"}));
    EXPECT_EQ(result.err, "Quarnix: cannot make " + mRun.root() + "/tmp: Permission denied\n");
}

TEST_F(Relaunch, NoRespawnArgumentRunsWithoutRelaunching) {
    RunOptions options;
    options.args = {"-norespawn"};
    options.asNobody = true;
    options.env["QUARNIX_AUTH_AGENT"] = EXEC_TEST_AGENT_PATH;
    options.env["EXEC_TEST_AGENT_RECORD"] = RecordPath();
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    RunResult result = mRun.Run(options);
    EXPECT_TRUE(Record().empty());
    EXPECT_EQ(result.log.find(kStartingLine), std::string::npos);
    EXPECT_EQ(CountLinesStartingWith(result.OutLines(), "End Orvex Update.  Exit code: "), 1u) << result.out;
}

}  // namespace
