// Hook calls as the installer host makes them: mode checks, the nine procedures' messages and
// the post-install touch of the file-format plug-in bundle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VandrilHost.h"

using vandriltest::RecordedMessages;
using vandriltest::VandrilHost;

namespace {

using Messages = std::vector<std::string>;

// One row of a mode table: the two modes passed in, the return value expected, and the full
// message list expected. The lists are compared whole, so an extra or missing message fails the
// row.
struct ModeCase {
    InstallMode installMode;
    EntryMode entryMode;
    int result;
    Messages messages;
};

TEST(VandrilHookCall, UnsupportedModesAnswerWithOneMessageInstallModeFirst) {
    // The {5, 7} row has both modes out of range yet expects 3 and the install message alone,
    // which proves the install mode is checked first and ends the call. The other rows step just
    // outside the range 0 to 2 on one side at a time: 3 and -1 as install mode give 3, and 3 and
    // -1 as entry mode give 4.
    const std::vector<ModeCase> cases = {
        {5, 7, 3, {"Unsupported install mode specified."}},
        {3, 0, 3, {"Unsupported install mode specified."}},
        {-1, 1, 3, {"Unsupported install mode specified."}},
        {0, 3, 4, {"Unsupported entry mode specified."}},
        {2, -1, 4, {"Unsupported entry mode specified."}},
    };
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(true);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.installMode) + "/" + std::to_string(c.entryMode));
        // The message list is shared by the whole process, so without this each row would also see
        // the messages of the rows before it.
        RecordedMessages().clear();
        EXPECT_EQ(c.result, host.Proc(nullptr, c.entryMode, c.installMode));
        EXPECT_EQ(c.messages, RecordedMessages());
        EXPECT_EQ(c.result, host.Proc(nullptr, c.entryMode, c.installMode, nullptr));
    }
}

TEST(VandrilHookCall, EveryProcedureReportsItselfAndAnswersZero) {
    const std::vector<ModeCase> cases = {
        {0, 0, 0, {"In InstallPreSystemCheckProc"}},
        {0, 1, 0, {"In PrePayloadInstallProc"}},
        {0, 2, 0, {"In PostPayloadInstallProc"}},
        {1, 0, 0, {"In ReinstallPreSystemCheckProc"}},
        {1, 1, 0, {"In PrePayloadReinstallProc"}},
        {1, 2, 0, {"In PostPayloadReinstallProc"}},
        {2, 0, 0, {"In UninstallPreSystemCheckProc"}},
        {2, 1, 0, {"In PrePayloadUninstallProc"}},
        {2, 2, 0, {"In PostPayloadUninstallProc"}},
    };
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(true);
    // The session id is given without an OrvexCode on purpose. The {2, 1} row runs the uninstall
    // hook with the data library in place, and the missing code is what keeps that library from
    // being called.
    const CustomHookProperty properties[] = {{"sessionID", "S-1"}, {nullptr, nullptr}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.messages.front());
        RecordedMessages().clear();
        EXPECT_EQ(c.result, host.Proc(properties, c.entryMode, c.installMode));
        EXPECT_EQ(c.messages, RecordedMessages());
        // Without a callback the answers stay the same.
        EXPECT_EQ(c.result, host.Proc(properties, c.entryMode, c.installMode, nullptr));
    }
    // The list was cleared at the start of the last row, so one message means the call with a null
    // callback added nothing.
    EXPECT_EQ(1u, RecordedMessages().size());
    EXPECT_EQ("", host.RecordedCalls());
}

TEST(VandrilHookCall, SessionEntryPointsAnswerZeroInAnyOrder) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(false);
    // Close comes before any init and init runs twice, so neither call may depend on the other
    // having run. Both pass the recording callback, which makes the empty list below show that
    // they are silent.
    EXPECT_EQ(0, host.CloseSession());
    EXPECT_EQ(0, host.InitSession());
    EXPECT_EQ(0, host.InitSession());
    EXPECT_EQ(0, host.CloseSession());
    EXPECT_TRUE(RecordedMessages().empty());
}

// Modification time of the file-format plug-in bundle when the post-install message arrived.
struct timespec gBundleTimeAtMessage{};
// Held in a global because the message callback is a plain function pointer with no context
// argument. It must be set before the hook is called.
std::string gBundlePath;

// Samples the bundle's time at the moment the message arrives, then passes the message on so that
// the list can still be checked. If stat fails the time stays zero, and the test's greater-than
// check fails.
int RecordBundleTime(const char* inMessage) {
    struct stat status;
    if (stat(gBundlePath.c_str(), &status) == 0) gBundleTimeAtMessage = status.st_mtim;
    return vandriltest::RecordMessage(inMessage);
}

const char* const kBundleUnderRoot =
    "/Library/Application Support/Orvex/Plug-Ins/QS4/File Formats/Fotrel.plugin";

TEST(VandrilHookCall, PostInstallTouchesTheBundleBeforeItsMessage) {
    // A quote in the root's name must not break the shell command.
    testsupport::TempDir root("vandril-root'quote");
    testsupport::UseRoot(root.path());
    gBundlePath = root.path() + kBundleUnderRoot;
    testsupport::MakeDirs(gBundlePath);
    // Access and modification time both go back to second 1000000000, in 2001, so a touch with the
    // current time is sure to be later.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, gBundlePath.c_str(), old, 0));

    VandrilHost host(false);
    EXPECT_EQ(0, host.Proc(nullptr, CustomHookModes::kPostPayload, CustomHookModes::kInstall,
                           RecordBundleTime));
    EXPECT_EQ(Messages{"In PostPayloadInstallProc"}, RecordedMessages());
    // The time was read inside the callback, so a touch made only after the message would leave
    // 1000000000 here and fail.
    EXPECT_GT(gBundleTimeAtMessage.tv_sec, 1000000000);
}

TEST(VandrilHookCall, PostInstallCreatesNoMissingBundle) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    const std::string formats = root.path() + "/Library/Application Support/Orvex/Plug-Ins/QS4/File Formats";
    // Only the parent folder is made. A touch that creates its target would leave an entry in it,
    // and the emptiness check would catch that.
    testsupport::MakeDirs(formats);
    VandrilHost host(false);
    EXPECT_EQ(0, host.Proc(nullptr, CustomHookModes::kPostPayload, CustomHookModes::kInstall));
    EXPECT_EQ(Messages{"In PostPayloadInstallProc"}, RecordedMessages());
    EXPECT_TRUE(std::filesystem::is_empty(formats));
}

}  // namespace
