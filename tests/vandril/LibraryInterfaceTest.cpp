// What the built plug-in shows the loader: its exported symbols and the libraries it needs.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <sstream>
#include <string>

namespace {

// Runs the command through the shell and returns its standard output. If the pipe cannot be opened
// the result is empty, which both tests below turn into a failure.
std::string CommandOutput(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    // A bad exit status fails the test without stopping it, and the output read so far is still
    // returned.
    EXPECT_EQ(0, pclose(pipe)) << command;
    return output;
}

TEST(VandrilLibrary, ExportsExactlyTheThreeEntryPoints) {
    std::istringstream lines(CommandOutput(std::string("nm -D --defined-only '") +
                                           VANDRIL_LIBRARY_PATH + "'"));
    std::set<std::string> defined;
    std::string line;
    while (std::getline(lines, line)) {
        // "<address> <type> <name>"
        const std::string::size_type nameStart = line.rfind(' ');
        if (nameStart != std::string::npos) defined.insert(line.substr(nameStart + 1));
    }
    // The whole set is compared, so one symbol exported by accident fails as surely as a missing
    // entry point.
    EXPECT_EQ((std::set<std::string>{"QSInstallerCustomHookCloseSession",
                                     "QSInstallerCustomHookInitSession",
                                     "QSInstallerCustomHookProc"}),
              defined);
}

TEST(VandrilLibrary, NeedsOnlyTheSystemRuntimeLibraries) {
    const char* const runtimePrefixes[] = {"libc.so", "libm.so", "libdl.so", "libpthread.so",
                                           "libstdc++.so", "libgcc_s.so", "ld-linux",
                                           // present only in sanitizer builds
                                           "libasan.so", "libubsan.so"};
    std::istringstream lines(CommandOutput(std::string("readelf -d '") + VANDRIL_LIBRARY_PATH + "'"));
    std::string line;
    int needed = 0;
    while (std::getline(lines, line)) {
        const std::string::size_type open = line.find("Shared library: [");
        if (open == std::string::npos) continue;
        // 17 is the length of "Shared library: [". For "Shared library: [libc.so.6]" with open at
        // 0, the bracket closes at 26, and 26 - 0 - 17 leaves the nine characters of "libc.so.6".
        const std::string name = line.substr(open + 17, line.find(']', open) - open - 17);
        ++needed;
        bool isRuntime = false;
        // Only the start of the name is compared, so "libc.so" accepts "libc.so.6" whatever the
        // version suffix.
        for (const char* prefix : runtimePrefixes)
            isRuntime = isRuntime || name.rfind(prefix, 0) == 0;
        EXPECT_TRUE(isRuntime) << name;
    }
    // Without this the test would pass when no line matched, for instance on empty output.
    EXPECT_GT(needed, 0);
}

}  // namespace
