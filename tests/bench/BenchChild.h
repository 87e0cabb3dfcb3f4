// What the side-by-side benchmarks share: running one build of a benchmark as a child for one
// measurement, and the min and median of the repeats.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace bench {

// How one child ended.
struct ChildEnd {
    enum How { kExited, kFailed, kTimedOut, kFileTooLarge };
    How how = kFailed;
    std::string output;  // its standard output, at most 4 KiB
    long peakKiB = 0;    // its peak resident memory
};

// Runs program with args, and env added to the environment, in a child that is stopped after
// seconds (0: never) and may write no file past fileBytes (0: no bound). True when it ended 0.
inline bool RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, unsigned seconds, rlim_t fileBytes,
                     ChildEnd* end) {
    int channel[2];
    if (::pipe(channel) != 0) return false;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::close(channel[0]);
        ::close(channel[1]);
        for (const auto& variable : env) ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
        if (fileBytes > 0) {
            const struct rlimit limit = {fileBytes, fileBytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (seconds > 0) ::alarm(seconds);  // kept across execv
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    char text[4096];
    end->output.clear();
    for (ssize_t n; end->output.size() < sizeof text && (n = ::read(channel[0], text, sizeof text)) > 0;)
        end->output.append(text, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    struct rusage usage = {};
    ::wait4(child, &status, 0, &usage);
    end->peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) end->how = WEXITSTATUS(status) == 0 ? ChildEnd::kExited : ChildEnd::kFailed;
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) end->how = ChildEnd::kTimedOut;
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) end->how = ChildEnd::kFileTooLarge;
    else end->how = ChildEnd::kFailed;
    return end->how == ChildEnd::kExited;
}

// Runs program with args and collects its standard output (at most 4 KiB). True when it ended 0.
inline bool RunChild(const std::string& program, const std::vector<std::string>& args, std::string& output) {
    ChildEnd end;
    const bool exited = RunChild(program, args, {}, 0, 0, &end);
    output = end.output;
    return exited;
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
