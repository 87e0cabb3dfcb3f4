// The native alert: answers in order from the answers file, unattended runs choose the
// alternate button, every alert one line on standard error, messages shown literally.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "GenericUtils.h"
#include "TestSupport.h"

namespace {

class NativeAlert : public ::testing::Test {
protected:
    void SetUp() override { testsupport::UseRoot(mRoot.path()); }
    void Answers(const std::string& text) {
        testsupport::WriteFile(mRoot / "answers", text);
        setenv("QUARNIX_ALERT_ANSWERS", (mRoot / "answers").c_str(), 1);
    }
    testsupport::TempDir mRoot;
};

}  // namespace

TEST_F(NativeAlert, AnswersAreUsedInOrderThenAlternate) {
    Answers("default\n alternate \ndefault\nbogus\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GenericUtils::DisplayAlert("one", "Retry", "Quit"));
    // The answers were read at the first alert; changing the file changes nothing.
    testsupport::WriteFile(mRoot / "answers", "alternate\nalternate\nalternate\nalternate\n");
    EXPECT_TRUE(GenericUtils::DisplayAlert("two", "Retry", "Quit"));
    EXPECT_FALSE(GenericUtils::DisplayAlert("three", "Retry", "Quit"));
    EXPECT_TRUE(GenericUtils::DisplayAlert("four", "Retry", "Quit"));   // not "default"
    EXPECT_TRUE(GenericUtils::DisplayAlert("five", "Retry", "Quit"));   // no answers left
    std::vector<std::string> lines = testsupport::SplitLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Quarnix alert: one [default: Retry] [alternate: Quit] answer: default");
    EXPECT_EQ(lines[4], "Quarnix alert: five [default: Retry] [alternate: Quit] answer: alternate");
}

TEST_F(NativeAlert, UnattendedWithoutAnswersChoosesAlternate) {
    unsetenv("QUARNIX_ALERT_ANSWERS");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(GenericUtils::DisplayAlert("Not enough space: 100% %s %n\nsecond line", "", ""));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Quarnix alert: Not enough space: 100% %s %n second line [default: ] [alternate: ] answer: alternate\n");
}

TEST_F(NativeAlert, UnreadableAnswersFileChoosesAlternate) {
    setenv("QUARNIX_ALERT_ANSWERS", (mRoot / "missing").c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(GenericUtils::DisplayAlert("m", "Retry", "Quit"));
    ::testing::internal::GetCapturedStderr();
}

// A link at the answers path is no file of answers: the setting counts as unset, and the
// unattended alert quits instead of taking the answers of the file the link points to.
TEST_F(NativeAlert, ALinkAtTheAnswersPathCountsAsUnset) {
    testsupport::WriteFile(mRoot / "elsewhere", "default\n");
    ASSERT_EQ(symlink((mRoot / "elsewhere").c_str(), (mRoot / "answers").c_str()), 0);
    setenv("QUARNIX_ALERT_ANSWERS", (mRoot / "answers").c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(GenericUtils::DisplayAlert("m", "Retry", "Quit"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quarnix alert: m [default: Retry] [alternate: Quit] answer: alternate\n");
}
