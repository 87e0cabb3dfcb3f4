// The engine's error codes: the final code of a run, the page's error names, and each code's
// message from a small dictionary with its placeholders filled.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "FileSystemVolume.h"
#include "NamedLock.h"
#include "PayloadAccessor.h"
#include "PayloadsManager.h"

namespace {

typedef std::map<std::string, std::string> Dictionary;

// The texts are shaped to show how placeholders are filled: [spaceReq] occurs twice because only
// the first is replaced, and "first." follows [productName] without a space because the inserted
// list brings its own ending.
const Dictionary kDictionary = {
    {"locnotEnoughDiskSpaceBody", "Need [spaceReq] MB on [volume]; [spaceReq] stays."},
    {"locHigherPatchError", "A higher patch is installed."},
    {"locBasePayloadError", "Install [productName]first."},
    {"locFailedToInstall", " could not be installed."},
    {"locConflictingProcessErrorBody", "Quit these:"},
    {"locConflictingProcessErrorBodySing", "Quit this:"},
    {"locSetupRunningBody", "[productName] setup is running."},
};

// Sets the engine's members directly instead of running an installation. SetCode stores a code
// along with its page name, and Message then builds the text for the code stored last, so SetCode
// has to come first.
class ErrorsTest : public enginetest::EngineTest {
protected:
    void SetCode(int code) { PayloadsManager::MapErrorCodeToJSError(mEngine->mProgress, code); }
    // Registers a patch under its code without creating the proxy or image file that the two paths
    // name. The accessor's flags are changed only for a missing parent; otherwise they keep their
    // initial values.
    void AddPatch(const std::string& code, const std::string& product, const std::string& version,
                  const std::string& parent, bool parentNotInstalled) {
        PayloadProxy::DataStore* record = new PayloadProxy::DataStore;
        record->orvexCode = code;
        record->productName = product;
        record->productVersion = version;
        record->parentProductName = parent;
        FileSystemPath proxy(mDir / ("patch/extensions/" + product + "/" + product + ".proxy.xml"));
        FileSystemPath image(mDir / ("patch/extensions/" + product + "/" + product + ".dmg"));
        PayloadAccessor* accessor = new PayloadAccessor(proxy, image, record);
        if (parentNotInstalled) {
            accessor->mParentNotInstalled = true;
            accessor->mUpdateAvailable = false;
        }
        mEngine->mPayloads[code] = accessor;
    }
    std::string Message(const Dictionary& dictionary = kDictionary) {
        return mEngine->GetLocalizedErrorString(dictionary);
    }
};

// Code 25 wins over everything. A failed payload gives 28, even with 26 stored and a patch already
// applied. A stored 27 is kept over launch errors, which count only when nothing else is set: {0,
// 12, 31} gives 12, the first that is not zero.
TEST_F(ErrorsTest, FinalCodeOfARun) {
    struct Case {
        const char* what;
        int code;
        bool alreadyUpdated;
        bool failed;
        std::vector<int> launchErrors;
        int expected;
    } cases[] = {
        {"disk space outranks everything", 25, true, true, {12}, 25},
        {"already applied", 0, true, false, {}, 29},
        {"failed launch outranks already applied", 26, true, true, {}, 28},
        {"classification code stands", 27, false, false, {12}, 27},
        {"first non-zero launch error", 0, false, false, {0, 12, 31}, 12},
        {"success", 0, false, false, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one engine, so each input is set anew or emptied for every case.
        PayloadsManager::mErrorCode = c.code;
        mEngine->mAlreadyUpdatedCodes.clear();
        mEngine->mFailedPayloads.clear();
        if (c.alreadyUpdated) mEngine->mAlreadyUpdatedCodes.push_back("{A}");
        if (c.failed) mEngine->mFailedPayloads["{B}"] = "B 1.0";
        mEngine->mLaunchErrors = c.launchErrors;
        EXPECT_EQ(PayloadsManager::GetErrorCode(), c.expected);
    }
}

// The check returns 0 or 2 and may also rewrite the stored code. An applied patch is no failure
// once another payload has succeeded: 29 is then reset to 0. With no success the result is 2 and
// the code 29. Launch errors {0, 12} give 2 and 12 even without a failed entry.
TEST_F(ErrorsTest, OptionalPayloadFailure) {
    struct Case {
        const char* what;
        int code;
        bool alreadyUpdated;
        bool succeeded;
        bool failed;
        std::vector<int> launchErrors;
        int result;
        int codeAfter;
    } cases[] = {
        {"applied before, another installed now", 29, true, true, false, {}, 0, 0},
        {"applied before, nothing installed", 0, true, false, false, {}, 2, 29},
        {"a failed launch", 0, true, true, true, {28}, 2, 28},
        {"launch error without failed entry", 0, false, true, false, {0, 12}, 2, 12},
        {"nothing to report keeps the code", 30, false, true, false, {}, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PayloadsManager::mErrorCode = c.code;
        mEngine->mAlreadyUpdatedCodes.clear();
        mEngine->mSucceededPayloads.clear();
        mEngine->mFailedPayloads.clear();
        if (c.alreadyUpdated) mEngine->mAlreadyUpdatedCodes.push_back("{A}");
        if (c.succeeded) mEngine->mSucceededPayloads["{C}"] = "C 1.0";
        if (c.failed) mEngine->mFailedPayloads["{B}"] = "B 1.0";
        mEngine->mLaunchErrors = c.launchErrors;
        EXPECT_EQ(PayloadsManager::CheckOptionalPayloadFailure(), c.result);
        EXPECT_EQ(PayloadsManager::mErrorCode, c.codeAfter);
    }
    // After an optional success the final code still reports the applied patch.
    PayloadsManager::mErrorCode = 0;
    mEngine->mAlreadyUpdatedCodes = {"{A}"};
    mEngine->mSucceededPayloads = {{"{C}", "C 1.0"}};
    mEngine->mFailedPayloads.clear();
    mEngine->mLaunchErrors.clear();
    EXPECT_EQ(PayloadsManager::CheckOptionalPayloadFailure(), 0);
    // The stored code is 0 at this point, but mAlreadyUpdatedCodes still holds {A}, and
    // GetErrorCode works out 29 from that list.
    EXPECT_EQ(PayloadsManager::GetErrorCode(), 29);
}

// The code is stored in every case, whereas the name is set, left as it was, or emptied, depending
// on the code.
TEST_F(ErrorsTest, ErrorNameForThePage) {
    struct Case {
        int code;
        std::string name;  // "keep" when the name before must stay
    } cases[] = {{25, "kNotEnoughDiskSpace"},
                 {28, "kRollBack"},
                 {32, "kRollBack"},
                 {30, "kConflictingProcessRunning"},
                 {31, "kMIRLDBError"},
                 {26, "keep"},
                 {27, "keep"},
                 {29, "keep"},
                 {34, ""},
                 {12, ""},
                 {0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Puts "kRollBack" in place first, so that a name which is kept can be told from one that
        // is emptied.
        SetCode(28);
        SetCode(c.code);
        EXPECT_EQ(PayloadsManager::mErrorCode, c.code);
        EXPECT_EQ(mEngine->GetProgress().errorName, c.name == "keep" ? "kRollBack" : c.name);
    }
}

TEST_F(ErrorsTest, DiskSpaceMessageNamesTheSpaceAndTheVolume) {
    // The free space is read only to make sure that the volume answers; its value does not enter
    // the expected text.
    unsigned long long freeBytes = 0;
    FileSystemVolume volume{FileSystemPath(mDir.path())};
    ASSERT_TRUE(volume.FreeSpaceInBytes(freeBytes));
    std::string volumeName;
    ASSERT_TRUE(volume.FriendlyNameUTF8(volumeName));
    mEngine->mQueuedInstallDirs.push_back(FileSystemPath(mDir / "install"));
    // So close to the top of the range, a total that wrapped round would come out as a small
    // number. The expected figure is ULLONG_MAX shifted right by 20 bits, from bytes to MB:
    // 17592186044415.
    mEngine->mQueuedRequiredBytes.push_back(ULLONG_MAX - 5);

    SetCode(25);
    EXPECT_EQ(Message(),
              "Need " + std::to_string(ULLONG_MAX >> 20) + " MB on " + volumeName + "; [spaceReq] stays.");
    EXPECT_EQ(Message({}), "");
}

TEST_F(ErrorsTest, ClassificationMessages) {
    SetCode(26);
    EXPECT_EQ(Message(), "A higher patch is installed.");
    EXPECT_EQ(Message({}), "");

    SetCode(27);
    // With no patch to list, the placeholder is replaced by nothing, without the " : " that closes
    // a list.
    EXPECT_EQ(Message(), "Install first.");
    AddPatch("{B2}", "Fix", "1.0.1", "Suite", true);
    AddPatch("{A1}", "Tool", "2.0", "Studio", true);
    AddPatch("{C3}", "Other", "3.0", "Base", false);
    // The patches come in the order of their codes, not the order in which they were added, so
    // {A1} precedes {B2}. {C3} is left out because its parent is not marked as missing.
    EXPECT_EQ(Message(), "Install Tool 2.0 - Studio,Fix 1.0.1 - Suite : first.");
    EXPECT_EQ(Message({}), "");

    // These codes have no message, even with the full dictionary.
    for (int code : {0, 12, 29, 31, 32}) {
        SetCode(code);
        EXPECT_EQ(Message(), "") << code;
    }
}

// The names are joined by commas in the order of their codes and closed by a colon; the space
// after it belongs to the dictionary text. Unlike the classification messages, the list still
// appears when that text is missing.
TEST_F(ErrorsTest, FailedInstallMessageListsThePatches) {
    mEngine->mFailedPayloads = {{"{B}", "B 2.0"}, {"{A}", "A 1.0"}};
    SetCode(28);
    EXPECT_EQ(Message(), "A 1.0,B 2.0: could not be installed.");
    EXPECT_EQ(Message({}), "A 1.0,B 2.0:");
    mEngine->mFailedPayloads.clear();
    EXPECT_EQ(Message(), " could not be installed.");
}

TEST_F(ErrorsTest, AnotherInstallerMessageNamesTheProduct) {
    mEngine->mProductName = "Orvex Studio";
    SetCode(34);
    EXPECT_EQ(Message(), "Orvex Studio setup is running.");
    EXPECT_EQ(Message({}), "");
}

TEST_F(ErrorsTest, ConflictMessageListsTheBlockingApplicationsAgain) {
    // A running installer ("Setup") and this test program itself are the blocking applications.
    boost::shared_ptr<NamedLock> setupLock;
    // Holding this lock makes the engine count a running installer, which it lists as "Setup".
    ASSERT_TRUE(NamedLock::AcquireLock("TORVSetupLock", setupLock));
    SetCode(30);
    // One application selects the singular text, two or more the plural one. Each name goes on a
    // line of its own after "\r\n".
    EXPECT_EQ(Message(), "Quit this:\r\nSetup");
    EXPECT_EQ(PayloadsManager::mErrorCode, 30);

    std::vector<std::pair<std::string, std::string> > running;
    ASSERT_TRUE(PayloadsManager::ImplGetRunningApplicationNamePairs(running));
    std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    std::string displayName;
    // Applications are matched by process name but shown by display name, so the display name is
    // looked up for the expected text.
    for (const auto& application : running)
        if (application.first == self) displayName = application.second;
    ASSERT_FALSE(displayName.empty());
    PayloadProxy::CONPROCESS application;
    application.processName = self;
    application.blocking = "1";
    PayloadsManager::sVecConProc = {application};
    // The names are listed in sorted order; min and max give that order whatever this program's
    // display name is.
    EXPECT_EQ(Message(), "Quit these:\r\n" + std::min(displayName, std::string("Setup")) + "\r\n" +
                             std::max(displayName, std::string("Setup")));

    // Without the plural text there is no message at all.
    Dictionary withoutPlural = kDictionary;
    withoutPlural.erase("locConflictingProcessErrorBody");
    EXPECT_EQ(Message(withoutPlural), "");

    // Once the applications have quit, the message is empty and the code is cleared.
    PayloadsManager::sVecConProc.clear();
    setupLock.reset();
    // Building the message for code 30 looks for the applications again and resets the stored code
    // when none is left, so this call is not a mere read.
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(PayloadsManager::mErrorCode, 0);
}

// The process name is used as a regular expression, and "[unclosed" opens a bracket that never
// ends. The resulting error is not caught on the way, so callers of GetLocalizedErrorString must
// expect it.
TEST_F(ErrorsTest, ConflictMessageWithAnInvalidPatternThrowsToTheCaller) {
    PayloadProxy::CONPROCESS application;
    application.processName = "[unclosed";
    application.blocking = "1";
    PayloadsManager::sVecConProc = {application};
    SetCode(30);
    EXPECT_THROW(Message(), std::runtime_error);
    // The list is static and does not belong to this test's engine, so the bad pattern is removed
    // by hand.
    PayloadsManager::sVecConProc.clear();
}

}  // namespace
