// A program run as user 65534 (through setpriv, no groups) in a process group of its own, for the
// tests in which another user acts while root runs: it is ended with its group at the latest when
// the object goes away.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class AsNobody {
public:
    explicit AsNobody(const std::vector<std::string>& command);
    ~AsNobody();
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    // Its exit status once it ended (128 + the signal when a signal ended it).
    int Wait();

private:
    pid_t mChild = -1;
};

}  // namespace testsupport
