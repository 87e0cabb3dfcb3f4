// quarnix_fixture as a person calls it: called wrongly it says how to call it (its usage on
// standard error, status 2), and `calls` tells a stand-in host that runs still from one that
// ended, and how it ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "LockKeyFolder.h"
#include "TestSupport.h"

namespace {

struct ToolResult {
    int status = -1;
    std::string text;  // standard error, or standard output when asked for
};

// Runs the tool with arguments (none holds a quote) and collects its standard error, or its
// standard output.
ToolResult RunTool(const std::vector<std::string>& arguments, bool standardOutput = false) {
    std::string command = std::string("'") + QUARNIX_FIXTURE_PATH + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += standardOutput ? " 2>/dev/null" : " 2>&1 >/dev/null";
    ToolResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.text.append(buffer, read);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

TEST(FixtureTool, CalledWronglyPrintsItsUsage) {
    // No command, an unknown one, and known ones short of their arguments.
    const std::vector<std::vector<std::string>> calls = {
        {}, {"help"}, {"base", "/tmp/r", "host", "{CODE}", "1.0", "S1", "C1"}, {"patch", "/tmp/p"}, {"higher", "/tmp/r", "{CODE}"},
        {"calls", "/tmp/r"}, {"instant", "/tmp/r"}, {"unlock"}};
    for (const std::vector<std::string>& call : calls) {
        ToolResult result = RunTool(call);
        const std::string shown = call.empty() ? "(none)" : call[0];
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_EQ(result.text.rfind("usage: quarnix_fixture COMMAND ARGUMENTS", 0), 0u) << shown << result.text;
        for (const char* line : {"\n  base ROOT HOST CODE VERSION SESSION COLLECTION TS [INSTALLDIR]\n",
                                 "\n  patch PATCHFOLDER CODE NAME VERSION PARENTCODE [TOTALSIZE]\n",
                                 "\n  higher ROOT UPDATERCODE PATCHCODE\n", "\n  calls ROOT SESSION\n",
                                 "\n  instant ROOT SESSION\n", "\n  unlock ROOT\n",
                                 // the session folder's files that change what its host does
                                 "\n  host-exit-codes\n", "\n  host-hold\n", "\n  host-remove\n"})
            EXPECT_NE(result.text.find(line), std::string::npos) << shown << ": " << line;
    }
}

class FixtureToolCalls : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::MakeLockKeyFolder(mRoot + "/tmp");
        testsupport::MakeDirs(mRoot + "/Library/Application Support");
        ASSERT_EQ(RunTool({"base", mRoot, QUARNIX_TEST_HOST_PATH, "{B0000000-0000-4000-8000-00000000000B}", "9.0", "S1",
                           "C1", "1"})
                      .status,
                  0);
    }
    void TearDown() override {
        for (pid_t host : mHosts) {
            kill(host, SIGKILL);
            waitpid(host, nullptr, 0);
        }
        RunTool({"unlock", mRoot});
    }

    // The session's host started for a patch, as the engine starts it (without its other arguments).
    pid_t StartHost() {
        const std::string program = mSession + "/Setup.app/Contents/MacOS/Setup";
        pid_t host = fork();
        if (host == 0) {
            execl(program.c_str(), program.c_str(), "--orvexCodeList={A1000000-0000-4000-8000-000000000001}",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        mHosts.push_back(host);
        return host;
    }
    int WaitForHost(pid_t host) {
        int status = -1;
        waitpid(host, &status, 0);
        mHosts.erase(std::find(mHosts.begin(), mHosts.end(), host));
        return status;
    }

    // What `calls` prints, once it shows count calls.
    std::vector<std::string> CallLines(size_t count) {
        std::vector<std::string> lines;
        for (int tries = 0; tries < 6000; ++tries) {
            lines.clear();
            std::string out = RunTool({"calls", mRoot, "S1"}, true).text;
            for (std::string::size_type at = out.find("host call ("); at != std::string::npos;
                 at = out.find("host call (", at + 1))
                lines.push_back(out.substr(at, out.find(" in ", at) - at));
            if (lines.size() >= count) break;
            usleep(10000);
        }
        return lines;
    }

    testsupport::TempDir mDir{"quarnix-fixture-calls"};
    const std::string mRoot = mDir.path();
    const std::string mSession = mRoot + "/Library/Application Support/Orvex/Installers/S1";
    std::vector<pid_t> mHosts;
};

TEST_F(FixtureToolCalls, SaysWhetherEachHostRunsStillOrHowItEnded) {
    testsupport::WriteFile(mSession + "/host-hold", "");
    pid_t held = StartHost();
    EXPECT_EQ(CallLines(1), std::vector<std::string>{"host call (still running)"});

    std::filesystem::remove(mSession + "/host-hold");
    EXPECT_EQ(WaitForHost(held), 0);
    EXPECT_EQ(CallLines(1), std::vector<std::string>{"host call (exit 0)"});

    testsupport::WriteFile(mSession + "/host-hold", "");
    pid_t killed = StartHost();
    ASSERT_EQ(CallLines(2).size(), 2u);
    kill(killed, SIGKILL);
    WaitForHost(killed);
    EXPECT_EQ(CallLines(2), (std::vector<std::string>{"host call (exit 0)", "host call (ended, no exit recorded)"}));
}
