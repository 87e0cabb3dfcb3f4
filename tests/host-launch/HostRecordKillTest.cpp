// A run killed at any moment of a launch: at each step of writing and clearing the host's record,
// while the host runs, and at random moments. Every host that executes is named by the record from
// its first instruction to its end, and once it (or a child that never executed) has ended, nothing
// is left held: the next look finds no host at work and clears what the run left.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>

#include "HostLaunchRun.h"
#include "InstallerHostRecord.h"
#include "TestSupport.h"

namespace hostlaunch {
namespace {

struct KillStep {
    const char* step;
    bool hostRan;  // the host executed before the kill
};

void PrintTo(const KillStep& k, std::ostream* out) { *out << k.step; }

class KilledAtAStep : public HostLaunch, public ::testing::WithParamInterface<KillStep> {};

TEST_P(KilledAtAStep, LeavesNoHostUnrecordedAndNothingHeld) {
    const KillStep& kill = GetParam();
    StartHelper(kill.step);
    EXPECT_EQ(WaitForHelper(), 128 + SIGKILL);
    WaitForWhatTheHelperLeft();
    EXPECT_FALSE(InstallerHostRecord::HostAtWork()) << Log();
    std::vector<ProbeStart> starts = Starts();
    ASSERT_EQ(starts.size(), kill.hostRan ? 1u : 0u);
    if (kill.hostRan) {
        EXPECT_TRUE(starts[0].recorded);
    }
    EXPECT_FALSE(Exists(RecordPath())) << Log();
}

const KillStep kKillSteps[] = {
    {"write:opened", false}, {"write:written", false}, {"write:renamed", false},
    {"clear:read", true},    {"clear:removed", true},
};

INSTANTIATE_TEST_SUITE_P(Steps, KilledAtAStep, ::testing::ValuesIn(kKillSteps),
                         [](const ::testing::TestParamInfo<KillStep>& info) {
                             std::string name = info.param.step;
                             for (char& c : name)
                                 if (c == ':') c = '_';
                             return name;
                         });

// The run killed while its host works: the host stays recorded, so a later run finds an install in
// progress, until it has ended.
TEST_F(HostLaunch, ARunKilledWhileItsHostWorksLeavesItRecordedUntilItEnds) {
    testsupport::WriteFile(mRelease, "");
    StartHelper();
    ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }, 60000));
    kill(mHelper, SIGKILL);
    EXPECT_EQ(WaitForHelper(), 128 + SIGKILL);

    const ProbeStart host = Starts().at(0);
    EXPECT_TRUE(host.recorded);
    pid_t atWork = -1;
    EXPECT_TRUE(InstallerHostRecord::HostAtWork(&atWork));
    EXPECT_EQ(atWork, host.pid);

    std::remove(mRelease.c_str());
    WaitForWhatTheHelperLeft();
    EXPECT_FALSE(InstallerHostRecord::HostAtWork());
    EXPECT_NE(Log().find("The installer host " + std::to_string(host.pid) +
                         " that an earlier run started has ended; its record is cleared"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(Exists(RecordPath()));
}

// Kills at random moments from the launch's beginning to its end: wherever one lands, a host that
// executed was recorded as it began, and nothing stays held once it has ended.
TEST_F(HostLaunch, RandomKillsDuringLaunchesNeverLeaveAHostUnrecordedNorAnythingHeld) {
    // The moments are drawn over the span of a whole launch on this machine, measured first.
    StartHelper();
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(WaitForHelper(), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
    // Drawn evenly on a log scale: the record's steps take microseconds at the launch's start.
    std::mt19937 random(48);
    std::uniform_real_distribution<double> scale(std::log(10.0), std::log(1.25 * static_cast<double>(span.count())));
    auto pause = [&scale](std::mt19937& r) { return static_cast<long>(std::exp(scale(r))); };
    int killedBeforeTheHost = 0, killedAfter = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t before = Starts().size();
        StartHelper();
        usleep(static_cast<useconds_t>(pause(random)));
        kill(mHelper, SIGKILL);
        WaitForHelper();
        WaitForWhatTheHelperLeft();
        ASSERT_FALSE(InstallerHostRecord::HostAtWork()) << Log();
        (Starts().size() > before ? killedAfter : killedBeforeTheHost)++;
        ASSERT_FALSE(Exists(RecordPath()));
    }
    for (const ProbeStart& start : Starts()) {
        EXPECT_TRUE(start.recorded) << start.pid;
        EXPECT_TRUE(start.ownSession) << start.pid;
    }
    RecordProperty("killed before the host executed", killedBeforeTheHost);
    RecordProperty("killed after", killedAfter);
}

}  // namespace
}  // namespace hostlaunch
