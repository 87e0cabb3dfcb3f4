// Posting work to the main thread: tasks run on the loop's thread, in order, never inside Post.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/FakeMainLoop.h"
#include "Platform/Gtk/GLibMainLoop.h"
#include "Platform/MainLoop.h"

namespace {

// Iterates GLib's default context on this thread until count tasks have run or time is up.
void IterateUntil(const std::atomic<int>& ran, int count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran.load() < count && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(MainLoopTest, PostsFromWorkersRunOnTheLoopThreadInOrder) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> ran{0};
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            Platform::GLibDefaultContextLoop().Post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                ++ran;
            });
        }
    });
    worker.join();
    // Nothing ran on the worker, although no loop was running while it posted.
    EXPECT_EQ(0, ran.load());
    IterateUntil(ran, 5);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
    for (std::thread::id id : threads) EXPECT_EQ(std::this_thread::get_id(), id);
}

TEST(MainLoopTest, PostOnTheLoopThreadRunsLaterAndSurvivesAThrowingTask) {
    std::atomic<int> ran{0};
    Platform::GLibDefaultContextLoop().Post([] { throw 1; });
    Platform::GLibDefaultContextLoop().Post([&] { ++ran; });
    EXPECT_EQ(0, ran.load());
    IterateUntil(ran, 1);
    EXPECT_EQ(1, ran.load());
}

TEST(MainLoopTest, ApplicationLoopIsTheOneTheWindowSystemRegistered) {
    // A run without windows has no application loop: asking for one is a clear error.
    EXPECT_THROW(Platform::DefaultMainLoop(), std::logic_error);
    Platform::FakeMainLoop loop;
    Platform::RegisterDefaultMainLoop(&loop);
    EXPECT_EQ(&Platform::DefaultMainLoop(), &loop);
    Platform::RegisterDefaultMainLoop(nullptr);
}

TEST(FakeMainLoopTest, QueuesUntilDrainedAndRunsNestedPosts) {
    Platform::FakeMainLoop loop;
    std::vector<int> order;
    loop.Post([&] {
        order.push_back(1);
        loop.Post([&] { order.push_back(3); });
    });
    loop.Post([&] { order.push_back(2); });
    EXPECT_EQ(2u, loop.PendingCount());
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(3, loop.RunPending());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
    EXPECT_FALSE(loop.RunNext(std::chrono::milliseconds(0)));
}

TEST(FakeMainLoopTest, RunNextWaitsForAWorkersPost) {
    Platform::FakeMainLoop loop;
    std::thread::id ranOn;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.Post([&] { ranOn = std::this_thread::get_id(); });
    });
    EXPECT_TRUE(loop.RunNext(std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

}  // namespace
