// What the process tests share: the helper programs and running a test of this program as
// the unprivileged user 65534.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace exectest {

// The child program (ExecChild.cpp) and the test agent (TestAgent.cpp).
std::string ChildPath();
std::string AgentPath();

// The user tests switch to when they need a process without administrator rights.
constexpr unsigned kNobody = 65534;

// Runs this test program as user and group 65534 (no other groups), limited to the one
// (disabled) test filter, with extra environment entries. Returns its exit status, or -1.
int RunTestAsNobody(const std::string& filter,
                    const std::vector<std::pair<std::string, std::string>>& environment);

// Makes path reachable and writable for every user (the unprivileged test runs write there).
void OpenToEveryone(const std::string& path);

}  // namespace exectest
