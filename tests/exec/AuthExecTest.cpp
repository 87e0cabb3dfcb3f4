/*
 * Checks that a command runs only after authorization, and that its output, exit status and
 * refusals reach the caller. Root is granted at once, so those cases run inside the test process.
 * For an ordinary user the fixture starts a disabled test again as user 65534, with an agent named
 * in the environment or with none. That process writes its outcome to a result file as fields
 * parted by bars, and the parent compares the text. Without root the agent cases and most of the
 * others are skipped.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AuthExec.h"
#include "ExecTestSupport.h"
#include "ExecUtils.h"
#include "TestSupport.h"

using exectest::AgentPath;
using exectest::ChildPath;

namespace {

// Collects what the delegate receives; "<end>" marks the final call without data.
struct Received {
    std::vector<std::string> chunks;
    // The returned function holds a pointer to this object, so the object must stay in place and
    // outlive the runs that report to it.
    AuthExec::StdoutDelegate Delegate() {
        return [this](const std::vector<char>* chunk) {
            chunks.push_back(chunk ? std::string(chunk->begin(), chunk->end()) : "<end>");
        };
    }
    std::string Joined() const {
        std::string all;
        for (const std::string& chunk : chunks)
            if (chunk != "<end>") all += chunk;
        return all;
    }
};

// The path comes from the environment that RunAsNobody sets up; without that variable there is no
// file to write to.
void WriteResult(const std::string& text) { testsupport::WriteFile(getenv("EXEC_TEST_RESULT"), text); }

}  // namespace

// Authorization is checked before the command: with a command set but no authorization, the
// message is about authorizing. The empty command is reported only once that is granted. Neither
// refusal starts a child, so the wait status stays -1.
TEST(AuthExec, RefusesWithoutAuthorizationOrCommand) {
    AuthExec auth;
    EXPECT_EQ(auth.waitStatus(), -1);
    auth.setCommand(ChildPath());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(auth.execute());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Must authorize before execution\n");

    if (geteuid() != 0) GTEST_SKIP() << "root is granted at once; others need an agent";
    ASSERT_EQ(auth.preAuthorize(), 0);
    auth.setCommand("");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(auth.execute());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No command specified\n");
    EXPECT_EQ(auth.waitStatus(), -1);
}

TEST(AuthExec, AsRootRunsTheCommandAndWaitsForItAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Another child of this process that has already ended: a wait for any child would take it.
    int in = -1, out = -1;
    pid_t other = ExecUtils::OpenExecutable({ChildPath(), "exit", "7"}, in, out);
    ASSERT_GT(other, 0);
    close(in);
    close(out);
    // Waits for the child to end but does not collect it, so its status 7 is still there for the
    // waitpid further down.
    ASSERT_TRUE(ExecUtils::WaitWhileProcessExists(other, 0));

    AuthExec auth;
    ASSERT_EQ(auth.preAuthorize(), 0);
    Received received;
    auth.setStdoutDelegate(received.Delegate());
    auth.setCommand(ChildPath());
    auth.setArguments({"emit", "40000"});
    ASSERT_TRUE(auth.execute());
    EXPECT_TRUE(WIFEXITED(auth.waitStatus()));
    EXPECT_EQ(WEXITSTATUS(auth.waitStatus()), 0);
    // 40000 bytes may arrive in several pieces. At least one piece and the final call without data
    // make 2, and the joined length shows that nothing was lost.
    ASSERT_GE(received.chunks.size(), 2u);
    EXPECT_EQ(received.chunks.back(), "<end>");
    EXPECT_EQ(received.Joined().size(), 40000u);

    int status = 0;
    // Had execute() waited for any child, it could have taken this one, and waitpid would find
    // nothing left.
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(WEXITSTATUS(status), 7);

    // The program's own failure is still a run: its status is there to decode.
    auth.setArguments({"exit", "3"});
    // The same object runs again without a new authorization, and the new arguments replace the
    // old ones.
    ASSERT_TRUE(auth.execute());
    EXPECT_EQ(WEXITSTATUS(auth.waitStatus()), 3);

    // A program that cannot be started makes execute() return false, unlike one that ran and ended
    // with 3.
    auth.setCommand("/nonexistent/program");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(auth.execute());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "AuthorizationExecuteWithPrivileges failed with status: "),
              std::string::npos);
}

// Runs as user 65534 (started by AuthExecAgent tests): pre-authorizes through the agent and
// writes the answer; when granted, runs the child with three arguments through the agent and
// writes its status and the output the delegate saw.
TEST(AuthExecAsNobody, DISABLED_AuthorizeAndRun) {
    AuthExec auth;
    // Capturing starts before authorization and is read at the end, so the last field holds the
    // messages of both calls in order.
    testing::internal::CaptureStderr();
    int answer = auth.preAuthorize();
    std::string result = std::to_string(answer) + "|";
    if (answer == 0) {
        Received received;
        auth.setStdoutDelegate(received.Delegate());
        auth.setCommand(ChildPath());
        // The blank and the leading dashes show whether an argument is split or taken for an
        // option on the way to the child.
        auth.setArguments({"args", "two words", "--x=1"});
        bool ran = auth.execute();
        result += (ran ? "ran " : "refused ") + std::to_string(WEXITSTATUS(auth.waitStatus())) +
                  "|" + received.Joined() + "|" + received.chunks.back();
    } else {
        auth.setCommand(ChildPath());
        // After a refusal the command is tried all the same, to show that execute() itself still
        // refuses.
        result += auth.execute() ? "ran" : "refused";
    }
    result += "|" + testing::internal::GetCapturedStderr();
    WriteResult(result);
}

class AuthExecAgent : public testing::Test {
protected:
    // The folder is opened to all users because the process running as user 65534 has to write its
    // result and the agent's record there.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to become user 65534";
        exectest::OpenToEveryone(mDir.path());
    }
    // The parameter is a copy, so the two paths can be added without touching the caller's list.
    // The expected 0 says that the started test ran through; a refusal is part of the text it
    // returns, not a failure.
    std::string RunAsNobody(std::vector<std::pair<std::string, std::string>> environment) {
        environment.push_back({"EXEC_TEST_RESULT", mDir / "result"});
        environment.push_back({"EXEC_TEST_AGENT_RECORD", mDir / "record"});
        EXPECT_EQ(exectest::RunTestAsNobody("AuthExecAsNobody.DISABLED_AuthorizeAndRun",
                                            environment), 0);
        return testsupport::ReadFile(mDir / "result");
    }
    testsupport::TempDir mDir;
};

// Agent answer 1 becomes 1, cancelled; answer 5 becomes 2, failed; an agent that cannot be started
// gives 2 as well. For that last case only the first 10 characters, "2|refused|", are compared,
// which leaves the message open.
TEST_F(AuthExecAgent, AnswersMapToGrantedCancelledAndFailed) {
    EXPECT_EQ(RunAsNobody({{"QUARNIX_AUTH_AGENT", AgentPath()}, {"EXEC_TEST_AGENT_ANSWER", "1"}}),
              "1|refused|Authorization cancelled by user\nMust authorize before execution\n");
    EXPECT_EQ(RunAsNobody({{"QUARNIX_AUTH_AGENT", AgentPath()}, {"EXEC_TEST_AGENT_ANSWER", "5"}}),
              "2|refused|Unable to copy authorization rights (-60005)\n"
              "Must authorize before execution\n");
    EXPECT_EQ(RunAsNobody({{"QUARNIX_AUTH_AGENT", "/nonexistent/agent"}}).substr(0, 10),
              "2|refused|");
}

TEST_F(AuthExecAgent, GrantedCommandRunsThroughTheAgentWithSeparateArguments) {
    std::string result =
        RunAsNobody({{"QUARNIX_AUTH_AGENT", AgentPath()}, {"EXEC_TEST_AGENT_ANSWER", "0"}});
    // The fields are the answer, the run with its exit status, the output, the last chunk and the
    // error text, which is empty here. "args" selects the child's action and is not printed.
    EXPECT_EQ(result, "0|ran 0|two words\n--x=1\n|<end>|");
    // The agent's record has one argument a line, so "two words" on a single line proves that it
    // was passed whole.
    EXPECT_EQ(testsupport::ReadFile(mDir / "record"),
              "uid=65534\nexecute\n" + ChildPath() + "\nargs\ntwo words\n--x=1\n");
}

TEST_F(AuthExecAgent, WithoutAnAgentSudoIsAskedAndAMissingSudoFailsCleanly) {
    // No agent variable is passed, which leads to sudo.
    std::string result = RunAsNobody({});
    // sudo refuses user 65534 (no sudoers entry) with the status it also gives a wrong password
    // or a cancelled prompt: a refusal, never a cancel. A missing sudo fails the same way.
    EXPECT_EQ(result.rfind("2|refused|", 0), 0u) << result;
    // The text is the same as for agent answer 5, so the message does not tell the two ways apart.
    EXPECT_NE(result.find("Unable to copy authorization rights (-60005)\n"), std::string::npos) << result;
}
