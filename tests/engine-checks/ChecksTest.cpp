// The pre-install checks: installer locks held by other processes, conflicting applications
// matched against the running programs, and the room on the install volumes.
#include <sys/inotify.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "FileSystemVolume.h"
#include "NamedLock.h"
#include "PayloadsManager.h"

namespace {

using enginetest::ChildProcess;
using enginetest::EngineTest;

class ChecksTest : public EngineTest {
protected:
    // The free bytes of the volume that holds the test's folder, as the volume reports them.
    unsigned long long FreeBytes() {
        unsigned long long bytes = 0;
        EXPECT_TRUE(FileSystemVolume(FileSystemPath(mDir.path())).FreeSpaceInBytes(bytes));
        return bytes;
    }
    std::string VolumeName() {
        std::string name;
        EXPECT_TRUE(FileSystemVolume(FileSystemPath(mDir.path())).FriendlyNameUTF8(name));
        return name;
    }
    void Queue(const std::string& installDir, unsigned long long bytes) {
        mEngine->mQueuedInstallDirs.push_back(FileSystemPath(installDir));
        mEngine->mQueuedRequiredBytes.push_back(bytes);
    }
    // A running program whose executable is named name; it runs until the returned object goes.
    std::unique_ptr<ChildProcess> RunProgramNamed(const std::string& name) {
        std::string path = mDir / name;
        enginetest::CopyProgram(ENGINE_CHECKS_HOLDER, path);
        std::unique_ptr<ChildProcess> child(new ChildProcess(path, {}));
        EXPECT_EQ(child->WaitForLine(), "ready");
        return child;
    }
    // A name no other program on the machine carries.
    std::string UniqueStem() { return "Qx" + std::to_string(getpid() % 100000); }
};

TEST_F(ChecksTest, EachInstallerLockHeldByAnotherProcessGives34) {
    for (const char* name : enginetest::kInstallerLockNames) {
        SCOPED_TRACE(name);
        ChildProcess holder(ENGINE_CHECKS_HOLDER, {name});
        ASSERT_EQ(holder.WaitForLine(), "ready");
        PayloadsManager::mErrorCode = 0;
        EXPECT_FALSE(PayloadsManager::AcquireSetupLock());
        EXPECT_EQ(PayloadsManager::mErrorCode, 34);
        EXPECT_FALSE(mEngine->mPatchLock);
    }
}

TEST_F(ChecksTest, PatchLockIsTakenOnceAndHeldByTheEngine) {
    EXPECT_TRUE(PayloadsManager::AcquireSetupLock());
    EXPECT_TRUE(mEngine->mPatchLock);
    EXPECT_TRUE(NamedLock::IsLocked("TORVPatchLock"));

    // Our own patch lock counts as held.
    PayloadsManager::mErrorCode = 0;
    EXPECT_FALSE(PayloadsManager::AcquireSetupLock());
    EXPECT_EQ(PayloadsManager::mErrorCode, 34);

    // Another process sees the lock held while the engine lives and free once it is gone.
    {
        ChildProcess other(ENGINE_CHECKS_HOLDER, {"TORVPatchLock"});
        EXPECT_EQ(other.WaitForLine(), "busy");
    }
    PayloadsManager::Release();
    ChildProcess other(ENGINE_CHECKS_HOLDER, {"TORVPatchLock"});
    EXPECT_EQ(other.WaitForLine(), "ready");
}

TEST_F(ChecksTest, RunningInstallerCountsAsBlockingSetup) {
    std::vector<PayloadProxy::CONPROCESS> none;
    for (const char* name : {"TORVSetupLock", "TORVBootstrapperLock"}) {
        SCOPED_TRACE(name);
        ChildProcess holder(ENGINE_CHECKS_HOLDER, {name});
        ASSERT_EQ(holder.WaitForLine(), "ready");
        std::string blocking, warning;
        EXPECT_TRUE(PayloadsManager::IsConflictingProcess(none, blocking, warning));
        EXPECT_EQ(blocking, "<br>Setup");
        EXPECT_EQ(warning, "");
        EXPECT_EQ(PayloadsManager::mErrorCode, 30);
        EXPECT_EQ(mEngine->GetProgress().errorName, "kConflictingProcessRunning");
    }
    // The patch lock of another run of this program is no installer application.
    ChildProcess holder(ENGINE_CHECKS_HOLDER, {"TORVPatchLock"});
    ASSERT_EQ(holder.WaitForLine(), "ready");
    std::string blocking, warning;
    EXPECT_FALSE(PayloadsManager::IsConflictingProcess(none, blocking, warning));
    EXPECT_EQ(PayloadsManager::mErrorCode, 0);
}

TEST_F(ChecksTest, BlockingPatternMustMatchTheWholeExecutableName) {
    std::string stem = UniqueStem();
    auto helper = RunProgramNamed(stem + "Helper");
    auto plain = RunProgramNamed(stem);
    auto prefixed = RunProgramNamed("My" + stem);

    std::vector<PayloadProxy::CONPROCESS> applications(2);
    applications[0].processName = stem;
    applications[0].blocking = "1";
    applications[1] = applications[0];  // the same application named twice is listed once
    std::string blocking = "<br>Earlier";
    std::string warning;
    EXPECT_TRUE(PayloadsManager::IsConflictingProcess(applications, blocking, warning));
    EXPECT_EQ(blocking, "<br>Earlier<br>" + stem + "<br>" + stem + "Helper");
    EXPECT_EQ(warning, "");
    EXPECT_EQ(PayloadsManager::mErrorCode, 30);
    EXPECT_EQ(mEngine->GetProgress().errorName, "kConflictingProcessRunning");

    // Names already in the text are not added again, and then nothing counts as added.
    EXPECT_FALSE(PayloadsManager::IsConflictingProcess(applications, blocking, warning));
}

// The bundles of running programs belong to their users: only a program whose name a pattern
// matches has its bundle read, for its display name.
TEST_F(ChecksTest, OnlyTheBundlesOfMatchingProgramsAreRead) {
    const std::string stem = UniqueStem();
    for (const char* bundle : {"Match.app", "Other.app"}) {
        testsupport::MakeDirs(mDir / (std::string(bundle) + "/Contents"));
        testsupport::WriteFile(mDir / (std::string(bundle) + "/Contents/Info.plist"),
                               "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>" + std::string(bundle) +
                                   " Name</string></dict></plist>");
    }
    auto matching = RunProgramNamed("Match.app/" + stem + "Viewer");
    auto other = RunProgramNamed("Other.app/Harmless" + stem);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, (mDir / "Other.app/Contents/Info.plist").c_str(), IN_OPEN), 0);

    std::vector<PayloadProxy::CONPROCESS> applications(1);
    applications[0].processName = stem;
    applications[0].blocking = "1";
    std::string blocking, warning;
    EXPECT_TRUE(PayloadsManager::IsConflictingProcess(applications, blocking, warning));
    EXPECT_EQ(blocking, "<br>Match.app Name");
    char events[1024];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the bundle of a program no pattern matches was opened";
    close(watch);
}

TEST_F(ChecksTest, WarningOnlyMatchNeverSetsTheConflictCode) {
    std::string stem = UniqueStem();
    auto program = RunProgramNamed(stem + "Viewer");
    std::vector<PayloadProxy::CONPROCESS> applications(1);
    applications[0].processName = stem;
    applications[0].blocking = "yes";  // anything but "1" only warns

    PayloadsManager::MapErrorCodeToJSError(mEngine->mProgress, 28);
    std::string blocking, warning;
    EXPECT_TRUE(PayloadsManager::IsConflictingProcess(applications, blocking, warning));
    EXPECT_EQ(blocking, "");
    EXPECT_EQ(warning, "<br>" + stem + "Viewer");
    // Without a blocking application the check clears what stood before.
    EXPECT_EQ(PayloadsManager::mErrorCode, 0);
    EXPECT_EQ(mEngine->GetProgress().errorName, "");
}

TEST_F(ChecksTest, InvalidPatternThrowsToTheCaller) {
    std::vector<PayloadProxy::CONPROCESS> applications(1);
    applications[0].processName = "Viewer(";
    applications[0].blocking = "1";
    std::string blocking, warning;
    EXPECT_THROW(PayloadsManager::IsConflictingProcess(applications, blocking, warning), std::runtime_error);
    EXPECT_EQ(blocking, "");
}

TEST_F(ChecksTest, RunningApplicationsListIsEmptiedFirst) {
    std::vector<std::pair<std::string, std::string> > running(1, std::make_pair("stale", "stale"));
    ASSERT_TRUE(PayloadsManager::ImplGetRunningApplicationNamePairs(running));
    for (const auto& application : running) EXPECT_NE(application.first, "stale");
}

TEST_F(ChecksTest, TwiceTheRequirementMustStayBelowTheFreeSpace) {
    FileSystemPath path(mDir / "not/yet/there");
    unsigned long long freeBytes = FreeBytes();
    ASSERT_GT(freeBytes, 1u << 20);
    EXPECT_TRUE(mEngine->IsDiskSpaceAvailable(path, 1024));
    EXPECT_FALSE(mEngine->IsDiskSpaceAvailable(path, freeBytes));
    // Doubling these would wrap to a small number in 64 bits.
    EXPECT_FALSE(mEngine->IsDiskSpaceAvailable(path, 1ULL << 63));
    EXPECT_FALSE(mEngine->IsDiskSpaceAvailable(path, ULLONG_MAX));
}

TEST_F(ChecksTest, RequirementBetweenHalfAndAllOfTheFreeSpaceIsNotEnough) {
    // Room for the requirement once is not room for it twice. The margins of a quarter of the
    // free space keep the answers clear of other writers on the volume.
    unsigned long long freeBytes = FreeBytes();
    ASSERT_GT(freeBytes, 4u << 20);
    FileSystemPath path(mDir.path());
    EXPECT_TRUE(mEngine->IsDiskSpaceAvailable(path, freeBytes / 4));
    EXPECT_FALSE(mEngine->IsDiskSpaceAvailable(path, freeBytes / 4 * 3));

    // Two entries on one volume whose sum lies between half and all of the free space.
    Queue(mDir / "a", freeBytes / 8 * 3);
    Queue(mDir / "b", freeBytes / 8 * 3);
    std::string space, volume;
    EXPECT_TRUE(mEngine->GetDiskSpaceIfNeeded(space, volume));
    EXPECT_EQ(space, std::to_string((freeBytes / 8 * 3 * 2 * 2) >> 20));
    EXPECT_EQ(volume, VolumeName());
}

TEST_F(ChecksTest, RequirementBeyondFreeSpaceReportsSpaceAndVolume) {
    unsigned long long freeBytes = FreeBytes();
    Queue(mDir / "a", freeBytes / 2);
    Queue(mDir / "b/new", freeBytes / 2 + (1u << 20));
    std::string space, volume;
    EXPECT_TRUE(mEngine->GetDiskSpaceIfNeeded(space, volume));
    unsigned long long sum = freeBytes / 2 + freeBytes / 2 + (1u << 20);
    EXPECT_EQ(space, std::to_string((2 * sum) >> 20));
    EXPECT_EQ(volume, VolumeName());
}

TEST_F(ChecksTest, RequirementThatFitsLeavesTheVolumeAndReportsTheSum) {
    Queue(mDir / "a", 300);
    Queue(mDir / "b", 200);
    std::string space = "unchanged", volume = "unchanged";
    EXPECT_FALSE(mEngine->GetDiskSpaceIfNeeded(space, volume));
    EXPECT_EQ(space, "500");
    EXPECT_EQ(volume, "unchanged");

    mEngine->mQueuedInstallDirs.clear();
    mEngine->mQueuedRequiredBytes.clear();
    EXPECT_FALSE(mEngine->GetDiskSpaceIfNeeded(space, volume));
    EXPECT_EQ(space, "500");
}

TEST_F(ChecksTest, SumsNearTwoToTheSixtyFourDoNotWrap) {
    // One entry of 2^63: doubled it is 2^64. Two entries whose sum is 2^64 + 10.
    const unsigned long long half = 1ULL << 63;
    for (const std::vector<unsigned long long>& sizes :
         {std::vector<unsigned long long>{half}, std::vector<unsigned long long>{half, half + 10},
          std::vector<unsigned long long>{ULLONG_MAX, ULLONG_MAX}}) {
        mEngine->mQueuedInstallDirs.clear();
        mEngine->mQueuedRequiredBytes.clear();
        for (unsigned long long size : sizes) Queue(mDir / "target", size);
        std::string space, volume;
        EXPECT_TRUE(mEngine->GetDiskSpaceIfNeeded(space, volume));
        EXPECT_EQ(space, std::to_string(ULLONG_MAX >> 20));
        EXPECT_EQ(volume, VolumeName());
    }
}

}  // namespace
