// Test helper run as a separate process: with a lock name as argument it takes that named lock;
// then it writes "ready" on standard output and waits until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <boost/shared_ptr.hpp>

#include "NamedLock.h"

int main(int argc, char** argv) {
    boost::shared_ptr<NamedLock> lock;
    if (argc > 1 && !NamedLock::AcquireLock(argv[1], lock)) {
        std::fputs("busy\n", stdout);
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    return 0;
}
