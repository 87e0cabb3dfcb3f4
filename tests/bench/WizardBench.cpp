// Benchmark of the graphical mode (not a test; run it with scripts/bench-wizard, as root): for
// each round, the copied bundle in a fresh root with the benchmark page as its wizard page, on a
// private X display. Measures the time from the program's start to the page's first bridge call
// (the first publisher line in the log, watched with inotify), the bridge round trip over 1,000
// calls as the page timed them, and the peak memory (VmHWM) of the program and of every process
// it started (the web processes), read just before the page ends the run.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BundleRun.h"
#include "TestSupport.h"
#include "VirtualDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Round {
    double firstCallMs = -1;
    std::string pageFigures;
    long peakKiB = 0;  // the sum of every process's own peak
    std::string processes;
    int exitStatus = -1;
};

// Waits (inotify on the log's folder) until the log holds a publisher line; answers when.
Clock::time_point WaitForFirstCall(const std::string& logFolder, const std::string& logPath, int timeoutMs) {
    int watch = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(watch, logFolder.c_str(), IN_CREATE | IN_MODIFY);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Clock::time_point seen = Clock::time_point::min();
    while (Clock::now() < deadline) {
        std::ifstream log(logPath);
        std::stringstream text;
        text << log.rdbuf();
        if (text.str().find("Called TessalUserInterfaceJSPublisher::") != std::string::npos) {
            seen = Clock::now();
            break;
        }
        pollfd ready = {watch, POLLIN, 0};
        poll(&ready, 1, 100);
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
    }
    close(watch);
    return seen;
}

std::map<int, int> ParentsOfAllProcesses() {
    std::map<int, int> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) parents[std::stoi(name)] = std::atoi(line.c_str() + 5);
    }
    return parents;
}

// VmHWM of the program and of every process below it.
void ReadPeaks(int program, Round& round) {
    std::map<int, int> parents = ParentsOfAllProcesses();
    for (const auto& process : parents) {
        int ancestor = process.first;
        while (ancestor > 1 && ancestor != program) ancestor = parents.count(ancestor) ? parents[ancestor] : 0;
        if (ancestor != program) continue;
        std::ifstream status("/proc/" + std::to_string(process.first) + "/status");
        std::string line, name;
        long peak = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
        }
        round.peakKiB += peak;
        round.processes += " " + name + "=" + std::to_string(peak / 1024) + "MiB";
    }
}

Round RunOnce(e2ewizard::VirtualDisplay& display) {
    Round round;
    testsupport::BundleRun run;
    fs::copy(std::string(QUARNIX_SOURCE_DIR) + "/resources/sample", run.patchFolder(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(std::string(QUARNIX_SOURCE_DIR) + "/tests/bench/wizard-bench.html",
                  run.patchFolder() + "/resources/main.html", fs::copy_options::overwrite_existing);
    testsupport::RunOptions options;
    options.env["DISPLAY"] = display.name();
    options.env["QUARNIX_ALERT_ANSWERS"] = run.root() + "/no-answers";
    testsupport::WriteFile(run.root() + "/no-answers", "");

    Clock::time_point started = Clock::now();
    pid_t program = run.Start(options);
    Clock::time_point first = WaitForFirstCall(run.root() + "/tmp", run.logPath(), 60000);
    if (first != Clock::time_point::min())
        round.firstCallMs = std::chrono::duration<double, std::milli>(first - started).count();
    std::string window = display.WaitForWindow("^bench: done", 120000);
    if (!window.empty()) {
        round.pageFigures = display.Title(window).substr(std::string("bench: done ").size());
        ReadPeaks(program, round);
        display.Click(window, 20, 20);
    }
    round.exitStatus = run.Wait(program, 60).exitStatus;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    e2ewizard::VirtualDisplay display;
    std::vector<double> firstCalls;
    std::vector<long> peaks;
    for (int i = 0; i < rounds; ++i) {
        Round round = RunOnce(display);
        std::printf("round %d: first call %.1f ms | page: %s | peak %ld MiB (%s ) | exit %d\n", i + 1,
                    round.firstCallMs, round.pageFigures.c_str(), round.peakKiB / 1024, round.processes.c_str(),
                    round.exitStatus);
        std::fflush(stdout);
        if (round.firstCallMs >= 0) firstCalls.push_back(round.firstCallMs);
        if (round.peakKiB > 0) peaks.push_back(round.peakKiB);
    }
    std::sort(firstCalls.begin(), firstCalls.end());
    std::sort(peaks.begin(), peaks.end());
    if (!firstCalls.empty())
        std::printf("start to first bridge call: min %.1f ms, median %.1f ms (%zu rounds)\n", firstCalls.front(),
                    firstCalls[firstCalls.size() / 2], firstCalls.size());
    if (!peaks.empty())
        std::printf("peak memory, program and web processes: min %ld MiB, median %ld MiB\n", peaks.front() / 1024,
                    peaks[peaks.size() / 2] / 1024);
    std::printf("(bridge round trip per round, in ms as the page timed it: median, min, p90 and max over 50 batches "
                "of 20 calls, mean of all 1,000; alert: one alert window that closes itself)\n");
    return firstCalls.size() == static_cast<size_t>(rounds) ? 0 : 1;
}
