// What the side-by-side benchmarks share: running one build of a benchmark as a child for one
// measurement, and the min and median of the repeats.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

// Runs program with args and collects its standard output (at most 4 KiB). True when it ended 0.
inline bool RunChild(const std::string& program, const std::vector<std::string>& args, std::string& output) {
    int channel[2];
    if (::pipe(channel) != 0) return false;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::close(channel[0]);
        ::close(channel[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    char text[4096];
    output.clear();
    for (ssize_t n; output.size() < sizeof text && (n = ::read(channel[0], text, sizeof text)) > 0;)
        output.append(text, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Spread {
    double min;
    double median;
};

inline Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median};
}

}  // namespace bench
