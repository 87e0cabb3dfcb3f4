#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "ExecTestSupport.h"
#include "ExecUtils.h"
#include "TestSupport.h"

using exectest::ChildPath;

namespace {

struct RunResult {
    int code = -1;
    bool error = true;
    std::string output;
};

RunResult RunChild(const std::vector<std::string>& args, const std::string* input = nullptr,
              ExecUtils::ProgressCallback callback = nullptr, void* context = nullptr) {
    RunResult result;
    std::vector<char> output;
    result.code = ExecUtils::RunExecutable(args, input ? input->data() : nullptr,
                                           input ? input->size() : 0, &output, result.error,
                                           true, callback, context);
    result.output.assign(output.begin(), output.end());
    return result;
}

std::string Pattern(size_t count) {
    std::string data(count, '\0');
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<char>('a' + i % 26);
    return data;
}

struct Chunks {
    std::vector<std::string> seen;
    int answerAt = -1;  // index of the chunk answered with 100; -1 never
};

int Collect(std::string chunk, void* context) {
    Chunks* chunks = static_cast<Chunks*>(context);
    chunks->seen.push_back(chunk);
    return static_cast<int>(chunks->seen.size()) - 1 == chunks->answerAt ? 100 : 0;
}

}  // namespace

TEST(ExecUtils, ExitCodesComeBackAsTheChildGaveThem) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{ChildPath(), "exit", "0"}, 0},
        {{ChildPath(), "exit", "3"}, 3},
        {{ChildPath(), "exit", "71"}, 71},
        {{ChildPath(), "kill"}, 129},
        {{"/nonexistent/program"}, 71},
        {{"relative-name-is-not-searched"}, 71},
    };
    for (const Case& c : cases) {
        RunResult r = RunChild(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_FALSE(r.error);
    }
    bool error = true;
    EXPECT_EQ(ExecUtils::RunExecutable({}, nullptr, 0, nullptr, error, true, nullptr, nullptr), 71);
    EXPECT_FALSE(error);
}

TEST(ExecUtils, ChildSeesOnlyTheTwoKeptEnvironmentEntries) {
    setenv("SECURITYSESSIONID", "abc", 1);
    setenv("PATH_LIKE_NOISE", "x", 1);
    setenv("__CF_USER_TEXT_ENCODING", "0x1F5:0:0", 1);
    RunResult r = RunChild({ChildPath(), "env"});
    EXPECT_EQ(r.code, 0);
    // The parent's order: whichever of the two comes first in this process's environment.
    std::string expected;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string line = *entry;
        if (line.rfind("SECURITYSESSIONID=", 0) == 0 || line.rfind("__CF_USER_TEXT_ENCODING=", 0) == 0)
            expected += line + "\n";
    }
    EXPECT_EQ(r.output, expected);
    EXPECT_NE(r.output.find("SECURITYSESSIONID=abc\n"), std::string::npos);

    unsetenv("SECURITYSESSIONID");
    unsetenv("__CF_USER_TEXT_ENCODING");
    EXPECT_EQ(RunChild({ChildPath(), "env"}).output, "");
}

TEST(ExecUtils, LargeOutputArrivesWholeInSeveralChunks) {
    Chunks chunks;
    RunResult r = RunChild({ChildPath(), "emit", "40000"}, nullptr, Collect, &chunks);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, Pattern(40000));
    EXPECT_GE(chunks.seen.size(), 3u);
    std::string joined;
    for (const std::string& chunk : chunks.seen) {
        EXPECT_LE(chunk.size(), 16384u);
        joined += chunk;
    }
    EXPECT_EQ(joined, r.output);
    // The callback never said it was done: the run did not report completion.
    EXPECT_TRUE(r.error);
}

TEST(ExecUtils, CallbackAnsweringDoneIsNotCalledAgain) {
    Chunks chunks;
    chunks.answerAt = 0;
    RunResult r = RunChild({ChildPath(), "emit", "40000"}, nullptr, Collect, &chunks);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(chunks.seen.size(), 1u);
    EXPECT_EQ(r.output, Pattern(40000));
}

TEST(ExecUtils, InputLargerThanAPipeIsFedWhileOutputIsRead) {
    const std::string input = Pattern(4 * 1024 * 1024);
    RunResult r = RunChild({ChildPath(), "cat"}, &input);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.output == input);
}

TEST(ExecUtils, InputIsFedWholeAfterTheChildClosedItsOutput) {
    testsupport::TempDir dir;
    const std::string count = dir / "count";
    const std::string input = Pattern(1024 * 1024);
    RunResult r = RunChild({ChildPath(), "closeout", count}, &input);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(testsupport::ReadFile(count), std::to_string(input.size()));
}

TEST(ExecUtils, InputTheChildNeverReadsIsReportedNotWritten) {
    const std::string input = Pattern(1024 * 1024);
    RunResult r = RunChild({ChildPath(), "exit", "0"}, &input);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.error);
}

TEST(ExecUtils, FormExecArgvPacksArgumentsBackToBack) {
    std::vector<char> buffer{'x'};
    std::vector<char*> argv{nullptr, nullptr};
    ExecUtils::FormExecArgv({"a", "bc", ""}, buffer, argv);
    EXPECT_EQ(buffer, (std::vector<char>{'a', '\0', 'b', 'c', '\0', '\0'}));
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[0], buffer.data());
    EXPECT_EQ(argv[1], buffer.data() + 2);
    EXPECT_EQ(argv[2], buffer.data() + 5);
    EXPECT_EQ(argv[3], nullptr);
}

TEST(ExecUtils, IdentityIsTakenOnOrTheChildEndsWith71) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ExecUtils::ExecId identity;
    identity.flags = ExecUtils::kExecIdSetGID | ExecUtils::kExecIdSetUID;
    identity.uid = exectest::kNobody;
    identity.gid = exectest::kNobody;
    std::vector<char> output;
    bool error = true;
    int code = ExecUtils::RunExecutable({ChildPath(), "whoami"}, &identity, nullptr, 0, &output,
                                        error, true, nullptr, nullptr);
    EXPECT_EQ(code, 0);
    // The real group changes, the effective group stays root's until the user changes.
    EXPECT_EQ(std::string(output.begin(), output.end()), "65534 65534 65534 0\n");

    // A user id the system refuses must not leave the child running as root.
    identity.flags = ExecUtils::kExecIdSetUID;
    identity.uid = static_cast<uid_t>(-1);
    output.clear();
    code = ExecUtils::RunExecutable({ChildPath(), "whoami"}, &identity, nullptr, 0, &output, error,
                                    true, nullptr, nullptr);
    EXPECT_EQ(code, 71);
    EXPECT_TRUE(output.empty());
}

// A child that keeps this process's identity is started without copying the process; one that
// takes an identity is forked. Both get the same: standard input and output on the pipes, the
// descriptors this process leaves open to children, the reduced environment, the same ids.
TEST(ExecUtils, SpawnedAndForkedChildrenGetTheSameDescriptorsEnvironmentAndIds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    setenv("SECURITYSESSIONID", "abc", 1);
    const int inherited = open("/dev/null", O_RDONLY);  // no close-on-exec: children get it
    const int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inherited, 0);
    ASSERT_GE(kept, 0);
    for (const char* command : {"fds", "env", "whoami"}) {
        const std::vector<std::string> args = {ChildPath(), command};
        RunResult spawned = RunChild(args);
        ExecUtils::ExecId sameIdentity;  // no flags: forked, ids unchanged
        std::vector<char> output;
        bool error = true;
        const int code = ExecUtils::RunExecutable(args, &sameIdentity, nullptr, 0, &output, error, true, nullptr,
                                                  nullptr);
        EXPECT_EQ(spawned.code, 0) << command;
        EXPECT_EQ(code, 0) << command;
        EXPECT_EQ(spawned.output, std::string(output.begin(), output.end())) << command;
        if (std::string(command) == "fds") {
            EXPECT_EQ(spawned.output.rfind("0\n1\n", 0), 0u) << spawned.output;
            EXPECT_NE(spawned.output.find("\n" + std::to_string(inherited) + "\n"), std::string::npos)
                << spawned.output;
            EXPECT_EQ(spawned.output.find("\n" + std::to_string(kept) + "\n"), std::string::npos)
                << spawned.output;
        }
    }
    close(inherited);
    close(kept);
    unsetenv("SECURITYSESSIONID");
}

// Runs as user 65534 (started by IdentityNeedsRoot): an identity is refused before anything runs.
TEST(ExecUtilsAsNobody, DISABLED_IdentityRefused) {
    ExecUtils::ExecId identity;
    identity.flags = ExecUtils::kExecIdSetUID;
    int in = -1, out = -1;
    pid_t pid = ExecUtils::OpenExecutable({ChildPath(), "exit", "0"}, &identity, in, out);
    testsupport::WriteFile(getenv("EXEC_TEST_RESULT"), std::to_string(pid) + " " +
                           std::to_string(geteuid()));
}

TEST(ExecUtils, IdentityNeedsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become user 65534";
    testsupport::TempDir dir;
    exectest::OpenToEveryone(dir.path());
    std::string result = dir / "result";
    ASSERT_EQ(exectest::RunTestAsNobody("ExecUtilsAsNobody.DISABLED_IdentityRefused",
                                        {{"EXEC_TEST_RESULT", result}}), 0);
    EXPECT_EQ(testsupport::ReadFile(result), "-1 65534");
}

TEST(ExecUtils, WaitWhileProcessExists) {
    EXPECT_FALSE(ExecUtils::WaitWhileProcessExists(getpid(), 1));

    int in = -1, out = -1;
    pid_t quick = ExecUtils::OpenExecutable({ChildPath(), "sleep", "100"}, in, out);
    ASSERT_GT(quick, 0);
    EXPECT_TRUE(ExecUtils::WaitWhileProcessExists(quick, 0));
    close(in);
    close(out);
    int status = 0;
    ASSERT_EQ(waitpid(quick, &status, 0), quick);
    // Gone and reaped: watching fails, which counts as ended.
    EXPECT_TRUE(ExecUtils::WaitWhileProcessExists(quick, 1));

    // Timeouts too long for the clock wait for the end, as a timeout without limit does.
    for (long timeout : {std::numeric_limits<long>::max(), std::numeric_limits<long>::max() / 1000, 10000000000L}) {
        pid_t child = ExecUtils::OpenExecutable({ChildPath(), "sleep", "100"}, in, out);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(ExecUtils::WaitWhileProcessExists(child, timeout)) << timeout;
        close(in);
        close(out);
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }

    // A child that runs until its input closes outlasts any wait.
    pid_t slow = ExecUtils::OpenExecutable({ChildPath(), "cat"}, in, out);
    ASSERT_GT(slow, 0);
    EXPECT_FALSE(ExecUtils::WaitWhileProcessExists(slow, 1));
    close(in);
    close(out);
    waitpid(slow, &status, 0);
}

namespace {

// The program a process runs, as its /proc link reads.
std::string ExecutableOf(pid_t pid) {
    char target[4096] = {};
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// A child of a session of its own leads it and its process group: what is sent to this
// program's group or terminal never reaches it. Without the option it stays in ours.
TEST(ExecUtils, AChildOfASessionOfItsOwnLeadsItAndItsGroup) {
    ExecUtils::LaunchOptions own;
    own.ownSession = true;
    const ExecUtils::LaunchOptions* launches[] = {nullptr, &own};
    for (const ExecUtils::LaunchOptions* launch : launches) {
        std::vector<char> output;
        bool error = true;
        ASSERT_EQ(ExecUtils::RunExecutable({ChildPath(), "session"}, nullptr, nullptr, 0, &output, error, true,
                                           nullptr, nullptr, launch),
                  0);
        int pid = 0, group = 0, session = 0;
        ASSERT_EQ(std::sscanf(std::string(output.begin(), output.end()).c_str(), "%d %d %d", &pid, &group, &session),
                  3);
        if (launch == nullptr) {
            EXPECT_EQ(group, getpgid(0));
            EXPECT_EQ(session, getsid(0));
        } else {
            EXPECT_EQ(group, pid);
            EXPECT_EQ(session, pid);
        }
    }
}

// The child waits at its gate until the word: while the caller's step runs it has not executed its
// program yet; without the word it ends with 71 having run nothing.
TEST(ExecUtils, AGatedChildExecutesItsProgramOnlyOnceTheStepBeforeAnsweredTrue) {
    for (bool answer : {true, false}) {
        ExecUtils::LaunchOptions launch;
        std::vector<pid_t> seen;
        std::string executableMeanwhile;
        launch.beforeExec = [&](pid_t child) {
            seen.push_back(child);
            executableMeanwhile = ExecutableOf(child);
            return answer;
        };
        std::vector<char> output;
        bool error = true;
        int code = ExecUtils::RunExecutable({ChildPath(), "args", "ran"}, nullptr, nullptr, 0, &output, error, true,
                                            nullptr, nullptr, &launch);
        ASSERT_EQ(seen.size(), 1u) << answer;
        EXPECT_GT(seen[0], 0);
        EXPECT_EQ(executableMeanwhile, ExecutableOf(getpid())) << answer;
        EXPECT_EQ(code, answer ? 0 : ExecUtils::kExitOSError);
        EXPECT_EQ(std::string(output.begin(), output.end()), answer ? "ran\n" : "");
    }
}
