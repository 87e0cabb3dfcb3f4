// The processes a program started, found through /proc: the web processes of its windows, which
// run below the sandbox's own processes, and the namespaces each runs in.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2ewizard {

// The processes below ancestor, at any depth, whose name begins with namePrefix (the kernel
// keeps 15 characters of a name), oldest first. A process that ends meanwhile is left out.
std::vector<pid_t> DescendantsNamed(pid_t ancestor, const std::string& namePrefix);

// The web processes of a program's windows, oldest first (the wizard's comes before the alert's).
std::vector<pid_t> WebProcesses(pid_t program);

// The namespace of kind ("pid", "mnt", "user", ...) a process runs in, as its /proc link reads
// ("pid:[4026531836]"); "" when it cannot be read.
std::string NamespaceOf(pid_t pid, const std::string& kind);

}  // namespace e2ewizard
