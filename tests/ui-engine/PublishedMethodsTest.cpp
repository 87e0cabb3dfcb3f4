// Every published method that reads the engine, the file system or the localization file,
// against a real engine on a patch folder: exact answers, argument checks and log lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "PayloadsManager.h"
#include "PublisherCalls.h"
#include "UIEngineFixture.h"

extern char** environ;

namespace uiengine {
namespace {

// The answers without data: kE1 for a wrong number of arguments (UIGetInitialErrors also gives it,
// without any), kE4 from LoadFile for a file that doesn't exist, and kE9999 where a method has
// nothing to give.
const char* const kE1 = "{\"_error\":\"1\"}";
const char* const kE4 = "{\"_error\":\"4\"}";
const char* const kE9999 = "{\"_error\":\"9999\"}";

// One member of a JSON object. Nothing is escaped, so the text must hold no quotes or backslashes.
std::string Member(const std::string& code, const std::string& text) { return "\"" + code + "\":\"" + text + "\""; }

// The patches are added by bare name; the answers add the version, and for the orphan the name of
// its product too. The hidden patch applies as well, but is absent from the updates map.
TEST_F(UIEngineTest, StatusMapsListTheClassifiedPatchesWithoutHiddenOnes) {
    AddStandardPatches();
    EXPECT_EQ("{" + Member(kFixCode, "Suite Fix 1.0.1") + "}", Call("UIGetUpdatesStatusMap"));
    EXPECT_EQ("{" + Member(kSupersededCode, "Old Fix 1.0.1") + "}", Call("UIGetHigherUpdateDetectedStatusMap"));
    EXPECT_EQ("{" + Member(kOrphanCode, "Orphan Fix 1.0.1 - Orvex Suite") + "}",
              Call("UIGetParentNotInstalledUpdatesStatusMap"));
    // Empty lists and result maps are failures, not {}.
    for (const char* method : {"UIGetAlreadyUpdatedStatusMap", "UIGetSuccessPayloadsMap", "UIGetFailedPayloadsMap"})
        EXPECT_EQ(kE9999, Call(method)) << method;
    // None of these methods takes arguments, so a single stray one is refused, and the refusal
    // still logs both the entry and the exit line.
    for (const char* method : {"UIGetUpdatesStatusMap", "UIGetAlreadyUpdatedStatusMap",
                               "UIGetParentNotInstalledUpdatesStatusMap", "UIGetHigherUpdateDetectedStatusMap",
                               "UIGetSuccessPayloadsMap", "UIGetFailedPayloadsMap", "GetDefaultProperties",
                               "GetConflictingProcessList", "CheckForDiskSpace", "AcquireSetupLock"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(kE1, Call(method, {"x"}));
        EXPECT_TRUE(Logged(std::string("Called TessalUserInterfaceJSPublisher::") + method));
        EXPECT_TRUE(Logged(std::string("Returning from TessalUserInterfaceJSPublisher::") + method));
    }
    // The lock was not taken by the refused call.
    EXPECT_EQ("{\"setupLocked\":\"1\"}", Call("AcquireSetupLock"));
    // The same process asking again is refused too: the lock is held since the call before.
    EXPECT_EQ("{\"setupLocked\":\"0\"}", Call("AcquireSetupLock"));
}

// The counterpart of the kE9999 answers for empty lists: here the list has one patch, and hiding
// it leaves an object without members. The extensions folder is emptied before the first Call,
// which makes the engine, while setup.xml stays beside it and still hides kHiddenCode.
TEST_F(UIEngineTest, AListOfHiddenPatchesOnlyIsAnEmptyObject) {
    AddStandardPatches();
    std::filesystem::remove_all(PatchFolder() + "/extensions");
    AddPatch(kHiddenCode, "Hidden Fix");
    EXPECT_EQ("{}", Call("UIGetUpdatesStatusMap"));
}

TEST_F(UIEngineTest, ProgressBeforeAnyTaskAndTheInitialErrors) {
    AddStandardPatches();
    // Both progress methods accept and ignore an argument, unlike the status maps, which refuse
    // one.
    EXPECT_EQ(kE9999, Call("UIGetPayloadProgress", {"ignored"}));
    EXPECT_EQ("{\"Progress\":{\"percentage\":\"0\",\"curPayload\":\"\"},\"_error\":\"\",\"_blockProcList\":\"\","
              "\"_warnProcList\":\"\"}",
              Call("UIGetProgress", {"ignored"}));
    // The page polls these two methods, and neither writes the entry line that the others do.
    EXPECT_FALSE(Logged("Called TessalUserInterfaceJSPublisher::UIGetProgress"));
    EXPECT_FALSE(Logged("Called TessalUserInterfaceJSPublisher::UIGetPayloadProgress"));
    // Nothing is queued before the preparation: no volume lacks room.
    EXPECT_EQ(kE9999, Call("CheckForDiskSpace"));
    EXPECT_EQ(kE1, Call("UIGetInitialErrors"));
}

TEST_F(UIEngineTest, DefaultPropertiesCarryTheConsoleUsersLocaleCode) {
    AddStandardPatches();
    // The folder belongs to "nobody", the console user that SetUp names through
    // QUARNIX_CONSOLE_USER.
    std::string preferences = Root() + "/Users/nobody/Library/Preferences";
    testsupport::MakeDirs(preferences);
    testsupport::WriteFile(preferences + "/.GlobalPreferences.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\"><dict><key>AppleLocale</key><string>en_US</string>\n"
                           "<key>AppleLanguages</key><array><string>pt-PT</string></array>\n</dict></plist>\n");
    // The first entry of AppleLanguages wins over AppleLocale: pt-PT is answered as pt_PT, and
    // en_US doesn't appear.
    EXPECT_EQ("{\"defaultLanguage\":\"pt_PT\",\"installSourcePath\":\"" + PatchFolder() +
                  "\",\"platform\":\"OSX\",\"productName\":\"Suite Fix\"}",
              Call("GetDefaultProperties"));
    // The log names this method with "Map" at its end, unlike the name it is called by.
    EXPECT_TRUE(Logged("Called TessalUserInterfaceJSPublisher::GetDefaultPropertiesMap"));
    EXPECT_TRUE(Logged("Returning from TessalUserInterfaceJSPublisher::GetDefaultPropertiesMap"));
}

TEST_F(UIEngineTest, StringsForALanguageComeFromMainXml) {
    // The same publisher answers once the file exists, so a failed first call must not be
    // remembered.
    EXPECT_EQ(kE9999, Call("GetStringsForLanguage", {"fr_FR"}));  // no localization file yet
    testsupport::MakeDirs(PatchFolder() + "/resources");
    testsupport::WriteFile(PatchFolder() + "/resources/main.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Localization>\n"
                           "  <String stringID=\"locTitle\"><en_US>Update</en_US><fr_FR>Mise \xC3\xA0 jour</fr_FR>"
                           "</String>\n"
                           "  <String stringID=\"locBody\"><en_US>Don't stop</en_US><fr_FR>L'heure\nest l\xC3\xA0"
                           "</fr_FR></String>\n</Localization>\n");
    // Members come sorted by stringID, not in file order. The apostrophe is escaped as \' and the
    // line break as \n, while the two UTF-8 bytes of the accented letter pass unchanged.
    EXPECT_EQ("{\"locBody\":\"L\\'heure\\nest l\xC3\xA0\",\"locTitle\":\"Mise \xC3\xA0 jour\"}",
              Call("GetStringsForLanguage", {"fr_FR", "ignored"}));
    EXPECT_EQ("{\"locBody\":\"Don\\'t stop\",\"locTitle\":\"Update\"}", Call("GetStringsForLanguage", {"en_US"}));
    // A language that no string has is a failure like the empty name, with no fallback to en_US.
    EXPECT_EQ(kE9999, Call("GetStringsForLanguage", {"de_DE"}));
    EXPECT_EQ(kE9999, Call("GetStringsForLanguage", {""}));
    EXPECT_EQ(kE1, Call("GetStringsForLanguage"));
}

TEST_F(UIEngineTest, LoadFileAndFileExists) {
    testsupport::WriteFile(mDir / "empty.txt", "");
    testsupport::WriteFile(mDir / "note.txt", "line one\nit's \"quoted\"\r\n");
    testsupport::WriteFile(mDir / "latin1.txt", "caf\xE9");
    struct Case {
        std::vector<std::string> args;
        std::string answer;
    };
    // LoadFile takes exactly one argument. A relative path gives "null" instead of an error code,
    // and in latin1.txt the byte E9 ends the text without the continuation bytes UTF-8 requires.
    // Line ends come back as written, \r\n included.
    const std::vector<Case> cases = {
        {{mDir / "empty.txt"}, "{\"data\":\"\"}"},
        {{mDir / "note.txt"}, "{\"data\":\"line one\\nit\\'s \\\"quoted\\\"\\r\\n\"}"},
        {{mDir / "missing.txt"}, kE4},
        {{mDir / "latin1.txt"}, kE9999},
        {{"note.txt"}, "null"},
        {{}, kE1},
        {{mDir / "note.txt", "x"}, kE1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(c.answer, Call("LoadFile", c.args));
    }
    EXPECT_TRUE(Logged("TessalUserInterfaceJSPublisher::LoadFile: " + (mDir / "latin1.txt") + " is not UTF-8 text"));

    // Unlike LoadFile, FileExists ignores a second argument, and a missing file is a plain "0",
    // not an error.
    EXPECT_EQ("{\"banner\":\"1\"}", Call("FileExists", {mDir / "empty.txt", "ignored"}));
    EXPECT_EQ("{\"banner\":\"0\"}", Call("FileExists", {mDir / "missing.txt"}));
    EXPECT_EQ(kE1, Call("FileExists"));
    // The path's exception leaves the method without its exit line.
    EXPECT_EQ("null", Call("FileExists", {"relative"}));
    EXPECT_EQ("Called TessalUserInterfaceJSPublisher::FileExists", testsupport::LoggedMessages(Root()).back());
}

TEST_F(UIEngineTest, ConflictingApplicationsAreListedWhileTheyRun) {
    InstallBase();
    AddPatch(kFixCode, "Suite Fix", "1024", {"orvexuiblocker"});

    // The patch names a blocking process, but until one runs there is nothing to list.
    EXPECT_EQ(kE9999, Call("GetConflictingProcessList"));

    std::string blocker = Root() + "/bin/orvexuiblocker";
    testsupport::MakeDirs(Root() + "/bin");
    // A copy of sleep under the blocker's name gives a real process that matches; its 60 seconds
    // limit how long it could outlive a test that breaks off.
    std::filesystem::copy_file("/bin/sleep", blocker);
    char* args[] = {const_cast<char*>(blocker.c_str()), const_cast<char*>("60"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, blocker.c_str(), nullptr, nullptr, args, environ));
    // The answer is kept and the process killed and reaped before anything is checked.
    std::string answer = Call("GetConflictingProcessList");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ("{\"_blockProcList\":\"<br>orvexuiblocker\",\"_warnProcList\":\"\"}", answer);
    // The query also leaves its error in PayloadsManager's static code, which UIGetProgress then
    // reports by name. The process lists there stay empty: only the query's own answer carries
    // them.
    EXPECT_EQ(30, PayloadsManager::mErrorCode.load());
    EXPECT_EQ("{\"Progress\":{\"percentage\":\"0\",\"curPayload\":\"\"},\"_error\":\"kConflictingProcessRunning\","
              "\"_blockProcList\":\"\",\"_warnProcList\":\"\"}",
              Call("UIGetProgress"));
}

TEST_F(UIEngineTest, DiskSpaceIsReportedForThePreparedQueue) {
    InstallBase();
    AddPatch(kFixCode, "Suite Fix", "1000000000000000000");

    // Called for its side effect: it makes mEngine, which is null until then.
    Publisher();
    PayloadsManager* payloads = mEngine->GetPayloadsManager();
    ASSERT_NE(nullptr, payloads);
    // Runs on this thread, without a task, so the preparation is over when the next line asks for
    // its progress.
    payloads->InstallPayload(mEngine.get(), true, true);
    EXPECT_EQ("{\"_error\":\"DONE\"}", Call("UIGetPayloadProgress"));
    std::string answer = Call("CheckForDiskSpace");
    // The space and the volume depend on the machine, so only the fixed text around them is
    // checked.
    EXPECT_EQ(0u, answer.find("{\"spaceReq\":\"")) << answer;
    EXPECT_NE(std::string::npos, answer.find("\",\"volume\":\"")) << answer;
    // The closing text is 33 characters long, so finding it at size - 33 means that nothing
    // follows it.
    EXPECT_EQ(answer.size() - 33, answer.find("\",\"_error\":\"kNotEnoughDiskSpace\"}")) << answer;
}

}  // namespace
}  // namespace uiengine
