// quarnix_fixture called wrongly says how to call it: its usage on standard error, status 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ToolResult {
    int status = -1;
    std::string err;
};

// Runs the tool with arguments (none holds a quote) and collects its standard error.
ToolResult RunTool(const std::vector<std::string>& arguments) {
    std::string command = std::string("'") + QUARNIX_FIXTURE_PATH + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " 2>&1 >/dev/null";
    ToolResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.err.append(buffer, read);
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
        EXPECT_EQ(result.err.rfind("usage: quarnix_fixture COMMAND ARGUMENTS", 0), 0u) << shown << result.err;
        for (const char* line : {"\n  base ROOT HOST CODE VERSION SESSION COLLECTION TS [INSTALLDIR]\n",
                                 "\n  patch PATCHFOLDER CODE NAME VERSION PARENTCODE [TOTALSIZE]\n",
                                 "\n  higher ROOT UPDATERCODE PATCHCODE\n", "\n  calls ROOT SESSION\n", "\n  instant ROOT SESSION\n", "\n  unlock ROOT\n"})
            EXPECT_NE(result.err.find(line), std::string::npos) << shown << ": " << line;
    }
}
