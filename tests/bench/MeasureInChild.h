// One measurement of a benchmark in a child process of its own: the fixture's database calls read
// QUARNIX_ROOT once per process, and each measurement makes a machine root of its own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <type_traits>

namespace bench {

// Runs measure in a child and hands its result back through a pipe. False when the child did not
// answer a whole result.
template <typename Result>
bool MeasureInChild(const std::function<Result()>& measure, Result* result) {
    static_assert(std::is_trivially_copyable<Result>::value, "a result crosses a pipe as bytes");
    int channel[2];
    if (::pipe(channel) != 0) return false;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const Result answer = measure();
        ssize_t written = ::write(channel[1], &answer, sizeof answer);
        ::_exit(written == static_cast<ssize_t>(sizeof answer) ? 0 : 1);
    }
    ::close(channel[1]);
    ssize_t got = ::read(channel[0], result, sizeof *result);
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return got == static_cast<ssize_t>(sizeof *result);
}

}  // namespace bench
