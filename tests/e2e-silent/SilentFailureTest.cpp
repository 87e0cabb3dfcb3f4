#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "InstallerEngine.h"
#include "NamedLock.h"
#include "SilentRunFixture.h"
#include "TestSupport.h"
#include "UIDriverSilent.h"

namespace e2esilent {
namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST_F(SilentRun, LockHeldByAnotherProcessEndsWith34EvenWithAPatchAlreadyInstalled) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    ASSERT_EQ(RunSilent().exitStatus, 0);
    AddPatch(kSecond);

    boost::shared_ptr<NamedLock> held;
    ASSERT_TRUE(NamedLock::AcquireLock("TORVSetupLock", held));
    ExpectEnd(RunSilent(), 34, kTryAgainReport);
    EXPECT_EQ(Calls("S1").size(), 1u);

    // The update manager's silent caller is asked whether to retry: once yes, then quit.
    std::string answers = mRun->root() + "/answers";
    testsupport::WriteFile(answers, "default\nalternate\n");
    testsupport::RunResult retried = RunSilent({"--callerID=ZUV6"}, {{"QUARNIX_ALERT_ANSWERS", answers}});
    ExpectEnd(retried, 34, kTryAgainReport);
    EXPECT_EQ(Count(retried.err, "Quarnix alert: "), 2u) << retried.err;
    EXPECT_EQ(Calls("S1").size(), 1u);

    held.reset();
    testsupport::RunResult free = RunSilent();
    EXPECT_EQ(free.exitStatus, 0) << free.out << free.err;
    EXPECT_EQ(Calls("S1").size(), 2u);
}

// A settings file that is no regular file counts as unset, with one line in the log: a run
// never waits on a FIFO nor reads a device without end. The update manager's silent caller meets
// another installer's lock, so it is asked whether to retry; unset answers without a terminal quit.
TEST_F(SilentRun, SettingsFilesThatAreNoRegularFilesCountAsUnset) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    boost::shared_ptr<NamedLock> held;
    ASSERT_TRUE(NamedLock::AcquireLock("TORVSetupLock", held));
    const std::string fifo = mRun->root() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Answers to retry, beyond the bound of an answers file.
    const std::string large = mRun->root() + "/large-answers";
    testsupport::WriteFile(large, "default\n" + std::string(70000, '\n'));
    struct Case {
        const char* setting;
        std::string path;
        const char* what;
    } cases[] = {
        {"QUARNIX_ALERT_ANSWERS", fifo, "a FIFO"},
        {"QUARNIX_ALERT_ANSWERS", "/dev/zero", "a device"},
        {"QUARNIX_ALERT_ANSWERS", large, "larger than 65536 bytes"},
        {"VANTREL_REPORT_FILE", fifo, "a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.path);
        testsupport::RunOptions options;
        options.args = {"--callerID=ZUV6"};
        options.env[c.setting] = c.path;
        options.timeoutSeconds = 60;  // a run left waiting on the FIFO is ended here
        testsupport::RunResult result = RunSilentWith(options);
        EXPECT_EQ(result.exitStatus, 34) << result.err;
        EXPECT_EQ(Count(result.err, "Quarnix alert: "), 1u) << result.err;
        const std::string line = std::string(c.setting) + " names " + c.path + ", " + c.what + ": the setting counts as unset";
        EXPECT_EQ(Count(result.log, line), 1u) << result.log;
    }
    EXPECT_EQ(Calls("S1").size(), 0u);
}

TEST_F(SilentRun, BlockingApplicationEndsWith30BeforeAnythingIsPrepared) {
    InstallBase("S1", "C1", 1000);
    hostfixture::Patch patch;
    patch.code = kPatch;
    patch.parentCode = kBaseCode;
    // Running applications are those of the whole machine: a name of this test's own, so that a
    // blocker that another test runs at the same time never blocks this one's second run.
    const std::string blockerName = "orvexblk" + std::to_string(getpid());
    patch.blockingProcesses = {blockerName};
    hostfixture::AddPatch(mRun->patchFolder(), patch);

    hostfixture::RunningApplication blocker(mRun->root(), blockerName);
    ASSERT_TRUE(blocker.running());
    testsupport::RunResult result = RunSilent();
    blocker.Quit();

    ExpectEnd(result, 30, kTryAgainReport);
    EXPECT_TRUE(Calls("S1").empty());
    EXPECT_EQ(RunSilent({"--callerID=ZUV6"}).exitStatus, 0);  // nothing blocks any more
}

TEST_F(SilentRun, PatchNeedingMoreSpaceThanThereIsEndsWith25) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch, "1.0.1", kBaseCode, "1000000000000000000");
    ExpectEnd(RunSilent(), 25, kTryAgainReport);
    // The update manager's silent caller gets the failure without a message.
    ExpectEnd(RunSilent({"--callerID=ZUV6"}), 25, "{\"result\":4,\"message\":null}");
    EXPECT_TRUE(Calls("S1").empty());
}

TEST_F(SilentRun, ClassificationCodesEndTheRun) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch, "1.0.1", kOtherBaseCode);
    ExpectEnd(RunSilent(), 27, kFailedReport);

    std::filesystem::remove_all(mRun->patchFolder() + "/extensions");
    AddPatch(kPatch);
    std::string error;
    ASSERT_TRUE(hostfixture::RecordHigherPatch("{E9000000-0000-4000-8000-000000000009}", kPatch, error)) << error;
    ExpectEnd(RunSilent(), 26, "{\"result\":0,\"message\":\"\"}");
    EXPECT_TRUE(Calls("S1").empty());
}

TEST_F(SilentRun, EngineThatCannotBeCreatedIsAFailure) {
    AddPatch(kPatch);
    // Mirl cannot be opened: its file's place is taken by a folder.
    std::string mirl = MirlFile();
    testsupport::MakeDirs(mirl);
    ExpectEnd(RunSilent(), 12, kTryAgainReport);
    std::filesystem::remove(mirl);

    InstallBase("S1", "C1", 1000);
    WriteSetupXml("  <Critical>\n    <OrvexCode>unterminated\n");
    ExpectEnd(RunSilent(), 9999, kTryAgainReport);
    EXPECT_TRUE(Calls("S1").empty());
}

// A proxy file whose code is no GUID in braces names no payload, as one without the code: the run
// fails to start, launches nothing (not even the good patch beside it), records nothing in Mirl,
// and one log line names the file and shows the code, cut short.
TEST_F(SilentRun, PatchWithoutAUsableCodeIsAFailedStartAndNothingIsLaunched) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    const std::string mirl = testsupport::ReadFile(MirlFile());
    const std::string codeLine = std::string("<Property name=\"OrvexCode\">") + kSecond + "</Property>";
    const std::string megabyte(1 << 20, 'x');
    struct Case {
        const char* name;
        std::string code;    // the element's text, "-" for no element
        std::string logged;  // how the log shows it; "-" for no line, "" when the log may escape it
    } cases[] = {
        {"missing", "-", "-"},
        {"empty", "", "\"\""},
        {"all blanks", " \t\n ", ""},
        // Invisible characters: no-break, em and ideographic spaces, zero-width space, byte-order mark, next line, delete.
        {"invisible characters", "&#xA0;&#x2003;&#x3000;&#x200B;&#xFEFF;&#x85;&#x7F;", ""},
        {"a list of two", std::string(kSecond) + "," + kPatch,
         "\"" + (std::string(kSecond) + "," + kPatch).substr(0, 64) + "...\""},
        {"a megabyte", megabyte, "\"" + megabyte.substr(0, 64) + "...\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostfixture::Patch patch;
        patch.code = kSecond;
        patch.parentCode = kBaseCode;
        patch.folderName = "NoCode";
        std::string text = hostfixture::ProxyText(patch);
        const size_t at = text.find(codeLine);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, codeLine.size(), c.code == "-" ? "" : "<Property name=\"OrvexCode\">" + c.code + "</Property>");
        const std::string proxy = hostfixture::AddPatch(mRun->patchFolder(), patch);
        testsupport::WriteFile(proxy, text);

        const testsupport::RunResult result = RunSilent();
        ExpectEnd(result, 9999, kTryAgainReport);
        EXPECT_TRUE(Calls("S1").empty());
        EXPECT_TRUE(testsupport::ReadFile(MirlFile()) == mirl);
        const std::string line = "XML reader: " + proxy + " has a payload code that is no GUID in braces: ";
        if (c.logged == "-") {
            EXPECT_EQ(result.log.find(line), std::string::npos) << result.log;
        } else {
            EXPECT_NE(result.log.find(line + c.logged), std::string::npos) << result.log.substr(0, 4096);
        }
        EXPECT_LT(result.log.size(), 64u * 1024);
    }
}

// Blanks around the code are not part of it: the patch installs under the GUID alone.
TEST_F(SilentRun, BlankPaddedCodeInstallsAsTheCode) {
    InstallBase("S1", "C1", 1000);
    const std::string proxy = AddPatch(kPatch);
    std::string text = testsupport::ReadFile(proxy);
    const std::string code = std::string(">") + kPatch + "<";
    ASSERT_NE(text.find(code), std::string::npos) << text;
    text.replace(text.find(code), code.size(), std::string("> \t&#x3000;&#xA0;") + kPatch + "&#xFEFF;\n<");
    testsupport::WriteFile(proxy, text);

    ExpectEnd(RunSilent(), 0, "{\"result\":0,\"message\":null}");
    const std::vector<hostfixture::HostCall> calls = Calls("S1");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args.at(2), std::string("--orvexCodeList=") + kPatch);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
}

TEST_F(SilentRun, PatchFolderThatCannotBeReadWholeIsAFailedStartNotAnEmptyOne) {
    if (!testsupport::CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    // A payload folder the run cannot list may hold a patch as well as any other.
    const std::string locked = mRun->patchFolder() + "/extensions/Locked";
    testsupport::MakeDirs(locked);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);

    testsupport::RunOptions options;
    options.withoutFileAccessOverride = true;
    testsupport::RunResult result = RunSilentWith(options);
    chmod(locked.c_str(), 0755);
    ExpectEnd(result, 9999, kTryAgainReport);
    EXPECT_NE(result.log.find("Cannot read the payloads of " + mRun->patchFolder() + "/extensions"),
              std::string::npos)
        << result.log;
    EXPECT_TRUE(Calls("S1").empty());
}

TEST_F(SilentRun, MirlLostAfterTheEngineReadItEndsWith31) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    InstallerEngine engine(mRun->patchFolder());
    ASSERT_NE(engine.GetPayloadsManager(), nullptr);
    testsupport::WriteFile(MirlFile(), std::string(4096, 'x'));

    UIDriverSilent driver(engine);
    EXPECT_FALSE(driver.Run());
    EXPECT_EQ(driver.mExitCode, 31);
    EXPECT_TRUE(Calls("S1").empty());
}

}  // namespace
}  // namespace e2esilent
