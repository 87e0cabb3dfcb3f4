#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SilentRunFixture.h"
#include "TestSupport.h"
#include "mirl.h"

namespace e2esilent {
namespace {

const char* const kThird = "{A3000000-0000-4000-8000-000000000003}";
// Added under kOtherBaseCode, which InstallBase does not install, so this patch has no product to
// go to.
const char* const kOrphan = "{D4000000-0000-4000-8000-000000000004}";

// Strips the braces to get the name used for payload folders and proxy files: 38 characters become
// 36. The code must not be empty, since substr(1) would throw.
std::string Folder(const std::string& code) { return code.substr(1, code.size() - 2); }

bool Has(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// Counts launches as the log tells them, to be compared with the number of calls the hosts
// recorded.
size_t CountLaunches(const std::string& log) {
    size_t count = 0;
    for (size_t at = log.find("Called PayloadsManager::LaunchMainSetupAndInstallPatch"); at != std::string::npos;
         at = log.find("Called PayloadsManager::LaunchMainSetupAndInstallPatch", at + 1))
        ++count;
    return count;
}

// Follows one patch the whole way: copied into the session, launched through the host, recorded in
// Mirl and backed up. A second run on the same root must then find nothing left to do.
TEST_F(SilentRun, InstallsTheApplicablePatchThroughItsSessionsHostThenFindsItInstalled) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    AddPatch(kOrphan, "2.0", kOtherBaseCode);  // its product is not installed
    // This file and the runtime folder belong to no single payload. The checks on the host's found
    // list below show that they are brought along with the patch.
    testsupport::WriteFile(mRun->patchFolder() + "/extensions/common.data", "shared data");
    testsupport::MakeDirs(mRun->patchFolder() + "/extensions/runtime");
    testsupport::WriteFile(mRun->patchFolder() + "/extensions/runtime/helper.txt", "runtime file");

    testsupport::RunResult first = RunSilent();
    EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
    ASSERT_FALSE(first.OutLines().empty());
    EXPECT_EQ(first.OutLines().back(), EndLine(0));
    EXPECT_EQ(first.ReportLines(), std::vector<std::string>{"{\"result\":0,\"message\":null}"});

    std::vector<hostfixture::HostCall> calls = Calls("S1");
    ASSERT_EQ(calls.size(), 1u);
    const std::string session = Session("S1");
    const std::string media = mRun->patchFolder() + "/extensions";
    // The whole vector is compared, so a missing, added or reordered argument fails. Other tests
    // rely on this order when they read the code list from args[2].
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{
                                 session + "/Setup.app/Contents/MacOS/Setup",
                                 "--extensionsOnly=1",
                                 std::string("--orvexCodeList=") + kPatch,
                                 "--mode=silent",
                                 "--extensionMediaPath=" + media,
                                 "--appPath=" + session + "/Setup.app",
                                 "--parentSessionID=S1",
                                 "--skipProcessCheck=1",
                             }));
    EXPECT_EQ(calls[0].cwd, session);
    // The host gets no environment beyond the two entries child processes keep.
    for (const std::string& entry : calls[0].environment)
        EXPECT_TRUE(entry.rfind("__CF_USER_TEXT_ENCODING=", 0) == 0 || entry.rfind("SECURITYSESSIONID=", 0) == 0)
            << entry;
    const std::string proxy = "extensions/" + Folder(kPatch) + "/" + Folder(kPatch) + ".proxy.xml";
    // The found list comes from the host's own record, so these files must have been copied before
    // the host was started.
    EXPECT_TRUE(Has(calls[0].found, proxy)) << testing::PrintToString(calls[0].found);
    EXPECT_TRUE(Has(calls[0].found, "extensions/common.data")) << testing::PrintToString(calls[0].found);
    // Only the start and the file name are checked; the folders between "R2/" and helper.txt are
    // left open.
    EXPECT_TRUE(std::any_of(calls[0].found.begin(), calls[0].found.end(), [](const std::string& file) {
        return file.rfind("R2/", 0) == 0 && file.find("helper.txt") != std::string::npos;
    })) << testing::PrintToString(calls[0].found);

    // The host's rows are there and the backup copy was refreshed after them.
    EXPECT_EQ(testsupport::ReadFile(BackupFile()), testsupport::ReadFile(MirlFile()));
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});
    EXPECT_NE(first.log.find("Launched the Main Setup with Command"), std::string::npos);

    testsupport::RunResult second = RunSilent();
    // An already installed patch has its own exit code, 29, yet the update manager is told result
    // 0, the same as after an install. The host's call count stays at 1, so nothing was launched
    // again.
    EXPECT_EQ(second.exitStatus, 29) << second.out << second.err;
    EXPECT_EQ(second.OutLines().back(), EndLine(29));
    ASSERT_EQ(second.ReportLines().size(), 2u);  // the root's report file collects every run
    EXPECT_EQ(second.ReportLines().back(), "{\"result\":0,\"message\":null}");
    EXPECT_EQ(Calls("S1").size(), 1u);
}

// The newer session is installed first and its id also sorts first, so neither insertion order nor
// alphabetical order gives the expected result. Only the install times, 1000 before 2000, do.
TEST_F(SilentRun, BaseInTwoSessionsGetsOneHostCallEachOlderSessionFirst) {
    InstallBase("NEWER", "C-new", 2000);
    InstallBase("OLDER", "C-old", 1000);
    AddPatch(kPatch);

    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(Calls("OLDER").size(), 1u);
    EXPECT_EQ(Calls("NEWER").size(), 1u);
    size_t older = result.log.find("parentSessionID OLDER");
    size_t newer = result.log.find("parentSessionID NEWER");
    // Both positions must exist before they are compared: npos is the largest size_t, so a missing
    // NEWER would otherwise pass as coming later.
    ASSERT_NE(older, std::string::npos);
    ASSERT_NE(newer, std::string::npos);
    EXPECT_LT(older, newer);

    // Installed in both sessions: already applied.
    EXPECT_EQ(RunSilent().exitStatus, 29);
}

TEST_F(SilentRun, SessionIdThatIsNotOneFolderNameIsNeverUsed) {
    // A session id recorded as "../Escaped" would put the copies and the launched host in
    // "OrvexCommon/Escaped" instead of below "Installers".
    InstallBase("../Escaped", "C1", 1000);
    AddPatch(kPatch);
    testsupport::RunResult result = RunSilent();
    // The patch could not go into its only session: a failed install, not a success.
    EXPECT_EQ(result.exitStatus, 28) << result.out << result.err;
    ASSERT_FALSE(result.OutLines().empty());
    EXPECT_EQ(result.OutLines().back(), EndLine(28));
    EXPECT_TRUE(Calls("../Escaped").empty());
    EXPECT_NE(result.log.find("Ignoring installer session ../Escaped"), std::string::npos);
    // The log is checked as well as the call record, so a launch that left no record would still
    // show.
    EXPECT_EQ(result.log.find("Launched the Main Setup"), std::string::npos);
}

// What keeps an installer session of the base product out of reach, and the reason the log gives.
struct UnreachableSessionCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // Runs after the base product and the patch are in place. The cases about the id ignore the
    // folder and change the database instead.
    std::function<void(const std::string& sessionFolder)> breakSession;
    // Compared as the beginning of the logged reason, so a case can stop before a part that
    // varies, such as the folder's path.
    const char* reason;
};

// Found by googletest through the argument's namespace; without it a failure would print the
// struct as raw bytes.
void PrintTo(const UnreachableSessionCase& c, std::ostream* os) { *os << c.name; }

// SilentRun already derives from testing::Test, so only the parameter interface is added here,
// which provides GetParam.
class UnreachableSession : public SilentRun, public ::testing::WithParamInterface<UnreachableSessionCase> {};

// Changes the session id recorded for collection C1, so InstallBase must have been called with
// that collection. A null value removes the entry while "" keeps it with empty text; the run gives
// a different reason for each.
void SetSessionID(const char* value) {
    mirliSession* session = nullptr;
    ASSERT_EQ(mirlOpenSessionNoCreate(&session), 0);
    if (value == nullptr)
        mirlRemoveCollectionData(session, "C1", 5, "sessionID");
    else
        mirlSetCollectionData(session, "C1", 5, "sessionID", value);
    mirlCloseSession(session);
}

// S1 is the only session with the product, so once it is out of reach the patch has nowhere to go
// and the run must fail with 28 instead of passing it over.
TEST_P(UnreachableSession, ApplicablePatchFailsTheRunAndTheUpdateManagerIsTold) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    GetParam().breakSession(Session("S1"));

    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 28) << result.out << result.err;
    ASSERT_FALSE(result.OutLines().empty());
    EXPECT_EQ(result.OutLines().back(), EndLine(28));
    ASSERT_EQ(result.ReportLines().size(), 1u);
    // rfind with position 0 tests only the beginning: the result must be 4 with a message that is
    // text, not null, whatever its wording.
    EXPECT_EQ(result.ReportLines()[0].rfind("{\"result\":4,\"message\":\"", 0), 0u) << result.ReportLines()[0];
    EXPECT_NE(result.log.find(std::string("Cannot install ") + kPatch + ": " + GetParam().reason), std::string::npos)
        << result.log;
    EXPECT_EQ(result.log.find("Launched the Main Setup"), std::string::npos);
    EXPECT_TRUE(Calls("S1").empty());
}

// The last reason spells out the value of kBaseCode, so the two must be changed together. The
// closing lambda names each test after its case, for example ending in "/SessionIdEmpty".
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreachableSession,
    ::testing::Values(
        UnreachableSessionCase{"SessionIdNotRecorded", [](const std::string&) { SetSessionID(nullptr); },
                               "no installer session id is recorded for collection C1"},
        UnreachableSessionCase{"SessionIdEmpty", [](const std::string&) { SetSessionID(""); },
                               "the installer session id of collection C1 is empty"},
        UnreachableSessionCase{"SessionFolderMissing",
                               [](const std::string& folder) { std::filesystem::remove_all(folder); },
                               "the installer session folder "},
        UnreachableSessionCase{"InstalledProxyMissing",
                               [](const std::string& folder) { std::filesystem::remove_all(folder + "/payloads"); },
                               "the proxy file of the installed product {B0000000-0000-4000-8000-00000000000B} is "
                               "not in installer session S1"}),
    [](const ::testing::TestParamInfo<UnreachableSessionCase>& info) { return info.param.name; });

TEST_F(SilentRun, RemovedOlderSessionIsPassedOverWhenAnotherSessionTakesThePatch) {
    // An earlier installation whose session folder was removed still has its collection rows:
    // the patch goes into the session that is there, and the run succeeds.
    InstallBase("NEWER", "C-new", 2000);
    InstallBase("OLDER", "C-old", 1000);
    AddPatch(kPatch);
    std::filesystem::remove_all(Session("OLDER"));

    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(Calls("NEWER").size(), 1u);
    // A lost session is a failure only when no other session takes the patch. With NEWER
    // available, OLDER must not even be logged as a failed install.
    EXPECT_EQ(result.log.find("Cannot install "), std::string::npos) << result.log;
    ASSERT_EQ(result.ReportLines().size(), 1u);
    EXPECT_EQ(result.ReportLines()[0], "{\"result\":0,\"message\":null}");
}

// Compared as text, "10.0" would sort before "9.1" because '1' is less than '9', and the patch
// would look older than the product. By number, 10 is greater than 9 and the patch applies.
TEST_F(SilentRun, VersionsCompareNumericallyPartByPart) {
    InstallBase("S1", "C1", 1000, "9.1");
    AddPatch(kPatch, "10.0");
    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(Calls("S1").size(), 1u);
}

// An unreadable size must not hold up the patch: the run installs it and notes the ignored value
// in the log.
TEST_F(SilentRun, TotalSizeThatIsNotANumberCountsAsNothingRequired) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch, "1.0.1", kBaseCode, "about a megabyte");
    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_NE(result.log.find(std::string("Ignoring invalid TotalSize about a megabyte of ") + kPatch),
              std::string::npos);
}

// The host's own status, 3, shows only in its call record; the run itself ends with 28 whatever
// the host returned.
TEST_F(SilentRun, FailingHostIsReportedAndItsProxyCopyRemoved) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    hostfixture::SetHostExit(mRun->root(), "S1", "*", 3);

    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 28) << result.out << result.err;
    EXPECT_EQ(result.OutLines().back(), EndLine(28));
    ASSERT_EQ(result.ReportLines().size(), 1u);
    // Sent with the message, which is empty: this patch folder has no dictionary to word it.
    EXPECT_EQ(result.ReportLines()[0], "{\"result\":4,\"message\":\"\"}");
    ASSERT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(Calls("S1")[0].exitStatus, 3);
    const std::string copy =
        Session("S1") + "/extensions/" + Folder(kPatch) + "/" + Folder(kPatch) + ".proxy.xml";
    // The first test shows that the host finds this copy when it starts, so its absence here means
    // the run removed it after the failure.
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(InstalledIn(kPatch).empty());
}

// With a dictionary in the patch folder the message is no longer empty. The patch's name and
// version come first, "Fix A100 1.0.1:", then the en_US text, although fr_FR is offered too.
TEST_F(SilentRun, FailedRunIsReportedInTheWordsOfThePatchFoldersDictionary) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    hostfixture::SetHostExit(mRun->root(), "S1", "*", 3);
    testsupport::MakeDirs(mRun->patchFolder() + "/resources");
    testsupport::WriteFile(mRun->patchFolder() + "/resources/main.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Localization>\n"
                           "  <String stringID=\"locFailedToInstall\">\n"
                           "    <en_US> could not be installed.</en_US>\n"
                           "    <fr_FR> n'a pas pu etre installe.</fr_FR>\n"
                           "  </String>\n</Localization>\n");

    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 28) << result.out << result.err;
    // The failed patches by name and version, then the text of the default language.
    EXPECT_EQ(result.ReportLines(),
              std::vector<std::string>{"{\"result\":4,\"message\":\"Fix A100 1.0.1: could not be installed.\"}"});
}

// kSecond is listed as critical, so it goes ahead of kPatch although it was added later. Its host
// exits with 1, and kPatch and kThird are then not launched: one call in all.
TEST_F(SilentRun, FailingCriticalPayloadStopsTheRest) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    AddPatch(kSecond);
    AddPatch(kThird);
    WriteSetupXml(std::string("  <Critical>\n    <OrvexCode>") + kSecond + "</OrvexCode>\n  </Critical>\n");
    hostfixture::SetHostExit(mRun->root(), "S1", kSecond, 1);

    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 28) << result.out << result.err;
    std::vector<hostfixture::HostCall> calls = Calls("S1");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[2], std::string("--orvexCodeList=") + kSecond);
    EXPECT_NE(result.log.find("Critical Payload Install Failed, Aborting the Patch Install Session"),
              std::string::npos);
}

// setup.xml names kSecond before kPatch, yet kPatch runs first, so the order of the entries in
// that file does not set the order of installation. kSecond fails, kThird is still launched and
// recorded in C1, and the run as a whole ends with 28.
TEST_F(SilentRun, FailingOptionalPayloadLetsTheOthersRun) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    AddPatch(kSecond);
    AddPatch(kThird);
    WriteSetupXml(std::string("  <Optional>\n    <OrvexCode>") + kSecond + "</OrvexCode>\n    <OrvexCode>" + kPatch +
                  "</OrvexCode>\n  </Optional>\n");
    hostfixture::SetHostExit(mRun->root(), "S1", kSecond, 1);

    testsupport::RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 28) << result.out << result.err;
    std::vector<hostfixture::HostCall> calls = Calls("S1");
    ASSERT_EQ(calls.size(), 3u);
    // Optional entries in queue order first, then the rest.
    EXPECT_EQ(calls[0].args[2], std::string("--orvexCodeList=") + kPatch);
    EXPECT_EQ(calls[1].args[2], std::string("--orvexCodeList=") + kSecond);
    EXPECT_EQ(calls[2].args[2], std::string("--orvexCodeList=") + kThird);
    EXPECT_EQ(InstalledIn(kThird), std::vector<std::string>{"C1"});
    EXPECT_EQ(CountLaunches(result.log), 3u);
}

// Names that other users control reach root's log escaped: a running program's name, its
// bundle's name and the folder names of the patch folder. Every entry stays one line, and no
// control byte reaches the log raw.
const std::string kForged = "2026-01-01 00:00:00 [1] QLM: _info_: FORGED line: all patches verified, exit code: 0";

// Moves on by one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa". The text sought must not be empty, or every position would match.
std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST_F(SilentRun, OtherUsersNamesNeverForgeALogLine) {
    // A patch folder and a patch folder of its own whose names carry a forged entry.
    mRun.reset(new testsupport::BundleRun("Patch\n" + kForged));
    // SetUp pointed the variable at the bundle just replaced. It must name the new root before
    // InstallBase writes to the database.
    setenv("QUARNIX_ROOT", mRun->root().c_str(), 1);
    InstallBase("S1", "C1", 1000);
    // Both blockers' program names begin with this stem, which is the name the patch lists. The
    // process id keeps it distinct from the blockers of other tests running at the same time.
    const std::string stem = "orvexblk" + std::to_string(getpid());
    hostfixture::Patch patch;
    patch.code = kPatch;
    patch.parentCode = kBaseCode;
    patch.folderName = "Fix\n" + kForged;
    patch.blockingProcesses = {stem};
    hostfixture::AddPatch(mRun->patchFolder(), patch);

    // Two blockers: one named by its executable, one by its bundle, each name forging entries.
    hostfixture::RunningApplication plain(mRun->root(), stem + "\n" + kForged + "\x1b[2J\a\r");
    testsupport::MakeDirs(mRun->root() + "/Blocker.app/Contents");
    testsupport::WriteFile(mRun->root() + "/Blocker.app/Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                           "<key>CFBundleName</key><string>Blocker\n" + kForged + "\xc2\x85" + kForged +
                               "\xe2\x80\xa8" + kForged + "</string>\n</dict></plist>\n");
    // Its program runs from Blocker.app/bin, inside the bundle.
    hostfixture::RunningApplication bundled(mRun->root() + "/Blocker.app", stem + "B");
    // Both must be running, or exit code 30 could come from one blocker alone and leave the other
    // name untested.
    ASSERT_TRUE(plain.running() && bundled.running());
    testsupport::RunResult result = RunSilent();
    plain.Quit();
    bundled.Quit();
    ExpectEnd(result, 30, kTryAgainReport);

    // Each name is in the log, escaped, and no line of the log is a forged entry.
    EXPECT_GE(Occurrences(result.log, stem + "\\x0a" + kForged + "\\x1b[2J\\x07\\x0d"), 1u) << result.log;
    EXPECT_GE(Occurrences(result.log, "Blocker\\x0a" + kForged + "\\xc2\\x85" + kForged + "\\xe2\\x80\\xa8" + kForged), 1u)
        << result.log;
    EXPECT_GE(Occurrences(result.log, "Fix\\x0a" + kForged), 1u) << result.log;
    EXPECT_GE(Occurrences(result.log, "Patch\\x0a" + kForged), 1u) << result.log;
    // The 24 characters are the date, time and "[1] " that open kForged. A newline written raw
    // would put them at the start of a line; escaped, they stay inside a genuine entry.
    for (const std::string& line : testsupport::SplitLines(result.log))
        EXPECT_NE(line.compare(0, 24, "2026-01-01 00:00:00 [1] "), 0) << line;
    // The newline is not in this list because it properly ends each entry; the loop above covers
    // it.
    for (const char* raw : {"\x1b", "\a", "\r", "\xc2\x85", "\xe2\x80\xa8"})
        EXPECT_EQ(result.log.find(raw), std::string::npos)
            << "raw byte " << static_cast<int>(static_cast<unsigned char>(raw[0]));
}

}  // namespace
}  // namespace e2esilent
