#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AuthExec.h"
#include "ExecTestSupport.h"
#include "FileSystemUtilsPrivileges.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "UIDriverFullGUI.h"

using exectest::AgentPath;
using exectest::ChildPath;

namespace {

// Watches the counter from another thread, as a page polling the progress does, while a child
// runs that ends once the file release is gone: the watcher removes it once it has seen what
// enough(watch) asks for, so the child runs however long that takes on a busy machine.
constexpr int kUnset = -7;

struct CounterWatch {
    CounterWatch(std::atomic<int>& counter, const std::string& release,
                 std::function<bool(const CounterWatch&)> enough)
        : mCounter(counter) {
        testsupport::WriteFile(release, "");
        mThread = std::thread([this, release, enough] {
            bool released = false;
            while (!mStop.load()) {
                int value = mCounter.load();
                if (value == kUnset) continue;  // the call has not begun yet
                if (value < mMin) mMin = value;
                if (value > mMax) mMax = value;
                if (value < mLast) ++mWraps;
                mLast = value;
                if (!released && enough(*this)) released = unlink(release.c_str()) == 0;
                usleep(500);
            }
        });
    }
    void Stop() {
        mStop.store(true);
        mThread.join();
    }
    std::atomic<int>& mCounter;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    int mMin = 1 << 30, mMax = -(1 << 30), mLast = -(1 << 30), mWraps = 0;
};

}  // namespace

TEST(PrivilegedLaunch, AsRootTheChildRunsDirectlyAndAnyFailureIs71) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    QLM_Logger_Start(true);
    std::atomic<int> counter{42};
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{ChildPath(), "exit", "0"}, 0},
        {{ChildPath(), "exit", "5"}, 71},
        {{ChildPath(), "kill"}, 71},
        {{"/nonexistent/Setup"}, 71},
    };
    for (Case& c : cases) {
        EXPECT_EQ(FileSystemUtils::RunApplicationWithPrivileges(c.args, &counter, 0, 99), c.code);
    }
    QLM_Logger_End();
    std::string log = testsupport::ReadFile(root / "tmp/qlm.log");
    EXPECT_NE(log.find("QLM: _info_: Called FileSystemUtils::RunApplicationWithPrivileges\n"),
              std::string::npos);
    EXPECT_NE(log.find("QLM: _info_: Launched the main Setup as 0\n"), std::string::npos);
    EXPECT_NE(log.find("QLM: _info_: Returning from FileSystemUtils::RunApplicationWithPriviligesImpl "
                       "with exitCode 71\n"), std::string::npos);
    EXPECT_NE(log.find("QLM: _info_: Returning from FileSystemUtils::RunApplicationWithPrivileges "
                       "with exitCode 0\n"), std::string::npos);
}

TEST(PrivilegedLaunch, CounterClimbsAndWrapsBelowTheEndWhileTheChildRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    testsupport::TempDir dir;
    // A launch as root records its program where root's locks keep their guard: under this root.
    testsupport::UseRoot(dir.path());
    const std::string release = dir / "running";
    // The child runs until the counter was seen at both ends of its range and wrapping.
    std::atomic<int> counter{kUnset};
    CounterWatch watch(counter, release, [](const CounterWatch& w) {
        return w.mMin <= 10 && w.mMax >= 19 && w.mWraps >= 1;
    });
    std::vector<std::string> args{ChildPath(), "wait-gone", release};
    EXPECT_EQ(FileSystemUtils::RunApplicationWithPrivileges(args, &counter, 10, 20), 0);
    watch.Stop();
    EXPECT_EQ(watch.mMin, 10);
    EXPECT_EQ(watch.mMax, 19);
    EXPECT_GE(watch.mWraps, 1);
    EXPECT_GE(counter.load(), 10);
    EXPECT_LE(counter.load(), 19);

    // A start at or above end-1 pins the counter to the start.
    std::atomic<int> pinned{kUnset};
    CounterWatch pinnedWatch(pinned, release, [](const CounterWatch& w) { return w.mLast != -(1 << 30); });
    args = {ChildPath(), "wait-gone", release};
    EXPECT_EQ(FileSystemUtils::RunApplicationWithPrivileges(args, &pinned, 50, 51), 0);
    pinnedWatch.Stop();
    EXPECT_EQ(pinned.load(), 50);
    EXPECT_EQ(pinnedWatch.mMin, 50);
    EXPECT_EQ(pinnedWatch.mMax, 50);
}

// Runs as user 65534: the launch goes through the graphical driver's authorization object (when
// EXEC_TEST_WITH_AUTH is set, pre-authorized through the agent) and writes the exit codes of a
// child exiting 5, a child ended by a signal and an empty vector.
TEST(PrivilegedLaunchAsNobody, DISABLED_ThroughTheAuthorizationObject) {
    std::unique_ptr<AuthExec> auth;
    if (getenv("EXEC_TEST_WITH_AUTH") != nullptr) {
        auth.reset(new AuthExec);
        ASSERT_EQ(auth->preAuthorize(), 0);
    }
    UIDriverFullGUI::UIDriverFullGUIData::sAuthExec = auth.get();
    std::atomic<int> counter{0};
    std::vector<std::string> exit5{ChildPath(), "exit", "5"};
    std::vector<std::string> killed{ChildPath(), "kill"};
    std::vector<std::string> empty;
    std::string result =
        std::to_string(FileSystemUtils::RunApplicationWithPrivileges(exit5, &counter, 0, 99)) + " " +
        std::to_string(FileSystemUtils::RunApplicationWithPrivileges(killed, &counter, 0, 99)) + " " +
        std::to_string(FileSystemUtils::RunApplicationWithPrivileges(empty, &counter, 0, 99));
    UIDriverFullGUI::UIDriverFullGUIData::sAuthExec = nullptr;
    testsupport::WriteFile(getenv("EXEC_TEST_RESULT"), result);
}

TEST(PrivilegedLaunch, WithoutRootTheAuthorizationObjectRunsTheProgram) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become user 65534";
    testsupport::TempDir dir;
    exectest::OpenToEveryone(dir.path());
    testsupport::MakeDirs(dir / "root/tmp");
    exectest::OpenToEveryone(dir / "root/tmp");
    const std::string filter = "PrivilegedLaunchAsNobody.DISABLED_ThroughTheAuthorizationObject";
    std::vector<std::pair<std::string, std::string>> environment = {
        {"QUARNIX_ROOT", dir / "root"},
        {"QUARNIX_AUTH_AGENT", AgentPath()},
        {"EXEC_TEST_RESULT", dir / "result"},
    };
    ASSERT_EQ(exectest::RunTestAsNobody(filter, environment), 0);
    EXPECT_EQ(testsupport::ReadFile(dir / "result"), "69 69 0");

    environment.push_back({"EXEC_TEST_WITH_AUTH", "1"});
    ASSERT_EQ(exectest::RunTestAsNobody(filter, environment), 0);
    EXPECT_EQ(testsupport::ReadFile(dir / "result"), "5 129 0");
}
