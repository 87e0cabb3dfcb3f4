/*
 * Checks that WriteAll keeps calling its writer until the whole text is taken or a call gives up.
 * Most tests pass ScriptedWrite, which plays back gScript, so Play must load the steps before each
 * run. Two cases use the default writer on a real descriptor instead: /dev/full and a pipe drained
 * by a second thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/WriteAll.h"

namespace {

// A scripted kernel: each call answers the next step (-1 with EINTR, 0, or take up to n bytes)
// and what was taken is kept.
struct Script {
    std::vector<int> steps;  // -1: EINTR, -2: EBADF, else the most bytes this call takes
    size_t next = 0;
    int calls = 0;
    std::string taken;
};
Script gScript;

// Starts from a fresh Script, so the count and the bytes of an earlier run can't leak in. The list
// must not be empty, as the writer computes size() - 1.
void Play(std::vector<int> steps) {
    gScript = Script();
    gScript.steps = std::move(steps);
}

ssize_t ScriptedWrite(int, const void* data, size_t size) {
    ++gScript.calls;
    if (gScript.calls > 1000) {  // a loop that would never end shows as a failed test
        errno = EBADF;
        return -1;
    }
    // The last step repeats once the list is used up: {3} takes 20 characters as six threes and a
    // two.
    int step = gScript.steps[std::min(gScript.next++, gScript.steps.size() - 1)];
    if (step == -1) {
        errno = EINTR;
        return -1;
    }
    if (step == -2) {
        errno = EBADF;
        return -1;
    }
    size_t take = std::min(size, static_cast<size_t>(step));
    gScript.taken.append(static_cast<const char*>(data), take);
    return static_cast<ssize_t>(take);
}

}  // namespace

TEST(WriteAll, InterruptedAndShortWritesGoOnUntilEverythingIsWritten) {
    const std::string text = "0123456789abcdefghij";
    struct Case {
        const char* what;
        std::vector<int> steps;
    } cases[] = {
        {"one write takes all", {100}},
        {"three bytes at a time", {3}},
        {"interrupted before anything was written", {-1, -1, 100}},
        {"interrupted between short writes", {5, -1, 1, -1, -1, 7, 100}},
    };
    for (const Case& c : cases) {
        Play(c.steps);
        EXPECT_TRUE(Platform::WriteAll(7, text, ScriptedWrite)) << c.what;
        EXPECT_EQ(gScript.taken, text) << c.what;
    }
}

TEST(WriteAll, AWriteThatTakesNothingOrFailsEndsTheLoopWithFalse) {
    const std::string text = "0123456789";
    Play({4, 0});
    errno = 0;
    EXPECT_FALSE(Platform::WriteAll(7, text, ScriptedWrite));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(gScript.calls, 2);

    // The interruption is retried, two bytes go through, and EBADF then ends the loop with "01"
    // taken.
    Play({-1, 2, -2});
    EXPECT_FALSE(Platform::WriteAll(7, text, ScriptedWrite));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(gScript.taken, "01");

    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(Platform::WriteAll(full, text));
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

TEST(WriteAll, NothingToWriteIsSuccessWithoutACall) {
    Play({-2});
    EXPECT_TRUE(Platform::WriteAll(7, "", 0, ScriptedWrite));
    EXPECT_EQ(gScript.calls, 0);
}

TEST(WriteAll, MoreThanAPipeHoldsReachesTheReaderWhole) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::string text(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts later blocks, so a lost or doubled block
    // shows.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(got));
    });
    EXPECT_TRUE(Platform::WriteAll(ends[1], text));
    // The reader's loop ends only at end of file, so this close must come before join.
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(received == text);
}
