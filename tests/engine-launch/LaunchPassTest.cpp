// The prepare and launch passes called on the engine directly: which installer sessions get a
// queue entry, what is committed to Mirl before each launch of the installer host, the order of
// the launches and what stops them.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DatabaseFiles.h"
#include "ErrorCodes.h"
#include "HostFixture.h"
#include "InstallerEngine.h"
#include "PayloadsManager.h"
#include "TestSupport.h"

namespace {

const char* const kBase = "{B0000000-0000-4000-8000-00000000000B}";
const char* const kFirst = "{A1000000-0000-4000-8000-000000000001}";
const char* const kSecond = "{A2000000-0000-4000-8000-000000000002}";
const char* const kThird = "{A3000000-0000-4000-8000-000000000003}";
const char* const kFourth = "{A4000000-0000-4000-8000-000000000004}";
const char* const kOriginal = "{B1000000-0000-4000-8000-0000000000B1}";

class LaunchPass : public ::testing::Test {
protected:
    void SetUp() override {
        // The installer host is started with administrator rights, which the built-in
        // authorization grants to root only.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        testsupport::UseRoot(Root());
        testsupport::MakeDirs(PatchFolder() + "/extensions");
    }
    void TearDown() override {
        PayloadsManager::Release();
        hostfixture::RemoveLocks(Root());
    }

    std::string Root() const { return mDir / "root"; }
    std::string PatchFolder() const { return mDir / "patch"; }
    std::string MirlFile() const { return Root() + "/Library/Application Support/Orvex/mirl/mirl.db"; }

    // What another run's installer host records once it installed the patch in the collection.
    void InstalledByAnotherRun(const std::string& code, const std::string& collectionID) {
        testsupport::ExecSql(MirlFile(), "INSERT OR REPLACE INTO torv_payload VALUES ('" + code +
                                             "', 'Suite', 'Fix', '1.0.1', ''); INSERT OR REPLACE INTO "
                                             "torv_collection_payload VALUES ('" + collectionID + "', '" + code +
                                             "', 2, 5000);");
    }

    // The base product kBase installed in one more installer session.
    void InstallBase(const std::string& sessionID, const std::string& collectionID, int tsInstalled,
                     const std::string& version = "1.0") {
        hostfixture::BaseProduct base =
            hostfixture::SuiteInSession(Root(), kBase, sessionID, collectionID, tsInstalled, version);
        std::string error;
        ASSERT_TRUE(hostfixture::InstallBaseProduct(Root(), base, QUARNIX_TEST_HOST_PATH, error)) << error;
    }
    void AddPatch(const std::string& code, const std::string& version = "1.0.1") {
        hostfixture::Patch patch;
        patch.code = code;
        patch.name = "Fix " + code.substr(1, 2);
        patch.version = version;
        patch.parentCode = kBase;
        patch.totalSize = "1024";
        hostfixture::AddPatch(PatchFolder(), patch);
    }
    // kFirst, kSecond and kThird, queued in that order into session S1.
    void InstallBaseWithThreePatches() {
        InstallBase("S1", "C1", 1000);
        for (const char* code : {kFirst, kSecond, kThird}) AddPatch(code);
    }
    void WriteSetupXml(const std::string& body) {
        testsupport::WriteFile(PatchFolder() + "/setup.xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PayloadInfo>\n" + body + "</PayloadInfo>\n");
    }
    // The engine on the patch folder, classified against the machine as it stands.
    void Start() {
        mInstaller.reset(new InstallerEngine(PatchFolder()));
        FileSystemPath folder(PatchFolder());
        ASSERT_TRUE(PayloadsManager::Initialize(folder, PayloadProxyFileConstants::kProxyFileTypeFull));
        mEngine = PayloadsManager::Instance();
        ASSERT_NE(mEngine, nullptr);
    }
    int Prepare(bool reset = false) { return mEngine->InstallPayload(mInstaller.get(), true, reset); }

    // The payload codes the host of a session was started for, in order.
    std::vector<std::string> LaunchedCodes(const std::string& sessionID) const {
        std::vector<std::string> codes;
        for (const hostfixture::HostCall& call : hostfixture::HostCalls(Root(), sessionID)) {
            const std::string prefix = "--orvexCodeList=";
            codes.push_back(call.args.size() > 2 && call.args[2].rfind(prefix, 0) == 0
                                ? call.args[2].substr(prefix.size())
                                : "?");
        }
        return codes;
    }

    testsupport::TempDir mDir;
    std::unique_ptr<InstallerEngine> mInstaller;
    PayloadsManager* mEngine = nullptr;
};

TEST_F(LaunchPass, OnlyAnInstalledVersionAboveThePatchKeepsASessionFromTheQueue) {
    struct Case {
        const char* installed;
        const char* patch;
        bool queued;
    } cases[] = {
        {"1.0", "1.0.1", true},  {"1.0.1", "1.0.1", true}, {"1.0.2", "1.0.1", false}, {"2.0", "1.0.1", false},
        {"1.0.1.1", "1.0.1", false}, {"9.1", "10.0", true}, {"10.0", "9.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("installed ") + c.installed + ", patch " + c.patch);
        InstallBase("S1", "C1", 1000, c.installed);
        AddPatch(kFirst, c.patch);
        Start();
        EXPECT_EQ(Prepare(true), 0);
        EXPECT_TRUE(mEngine->ArePayloadsPrepared());
        EXPECT_EQ(mEngine->mQueuedCodes, c.queued ? std::vector<std::string>{kFirst} : std::vector<std::string>{});
        PayloadsManager::Release();
    }
    EXPECT_TRUE(LaunchedCodes("S1").empty());
}

TEST_F(LaunchPass, PreparingAgainQueuesNothingMoreUntilAReset) {
    InstallBase("S1", "C1", 1000);
    InstallBase("S2", "C2", 2000);
    AddPatch(kFirst);
    Start();
    const std::vector<std::string> once = {"S1", "S2"};
    EXPECT_EQ(Prepare(), 0);
    EXPECT_EQ(mEngine->mQueuedSessionIDs, once);
    EXPECT_EQ(Prepare(), 0);
    EXPECT_EQ(mEngine->mQueuedSessionIDs, once);
    EXPECT_EQ(Prepare(true), 0);  // emptied, then filled again
    EXPECT_EQ(mEngine->mQueuedSessionIDs, once);
    EXPECT_EQ(mEngine->mQueuedLaunched, std::vector<int>(2, 0));
    EXPECT_TRUE(LaunchedCodes("S1").empty());
    EXPECT_TRUE(LaunchedCodes("S2").empty());
}

TEST_F(LaunchPass, StoppedBeforeTheInstallStepLaunchesNothing) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kFirst);
    Start();
    ASSERT_EQ(Prepare(), 0);
    ASSERT_NE(mEngine->GetProgress().percentage, 100);

    mEngine->SetContinueInstall(false);
    std::map<std::string, int> results;
    EXPECT_EQ(mEngine->ProcessPayloads(mInstaller.get(), results), 1);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(mEngine->GetProgress().percentage, 100);
    EXPECT_TRUE(LaunchedCodes("S1").empty());
    EXPECT_EQ(mEngine->mQueuedLaunched, std::vector<int>{0});

    // Allowed again, the same engine launches the entry.
    mEngine->SetContinueInstall(true);
    EXPECT_EQ(mEngine->ProcessPayloads(mInstaller.get(), results), 0);
    EXPECT_EQ(results, (std::map<std::string, int>{{kFirst, 0}}));
    EXPECT_EQ(LaunchedCodes("S1"), std::vector<std::string>{kFirst});
}

TEST_F(LaunchPass, MovedInstallFolderIsCommittedBeforeEveryLaunch) {
    InstallBase("S1", "C1", 1000);
    InstallBase("S2", "C2", 2000);
    AddPatch(kFirst);
    Start();
    ASSERT_EQ(Prepare(), 0);
    const std::string moved = Root() + "/Volumes/Data/Orvex Suite";
    const std::string config = moved + "/cfg/suite.xml";
    PayloadsManager::mapInstallDir[kBase] = moved;
    PayloadsManager::mapZNQConfigPath[kBase] = config;

    EXPECT_EQ(mEngine->InstallPayload(mInstaller.get(), false, false), 0);
    // Each host, a process of its own, already finds the new values in the database.
    for (const char* sessionID : {"S1", "S2"}) {
        SCOPED_TRACE(sessionID);
        std::vector<hostfixture::HostCall> calls = hostfixture::HostCalls(Root(), sessionID);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].mirl, (std::vector<std::string>{
                                     std::string(kBase) + " 0 INSTALLDIR=" + moved,
                                     std::string(kBase) + " 0 ZNQConfigPath=" + config,
                                     std::string(kBase) + " 5 INSTALLDIR=" + moved,
                                 }));
    }
}

TEST_F(LaunchPass, DriverIsLaunchedAfterCriticalAndBeforeOptionalAndOtherEntries) {
    InstallBaseWithThreePatches();
    WriteSetupXml(std::string("  <Driver><OrvexCode>") + kThird + "</OrvexCode></Driver>\n" +
                  "  <Critical><OrvexCode>" + kSecond + "</OrvexCode></Critical>\n" +
                  "  <Optional><OrvexCode>" + kFirst + "</OrvexCode></Optional>\n");
    Start();
    ASSERT_EQ(Prepare(), 0);
    ASSERT_EQ(mEngine->mQueuedCodes, (std::vector<std::string>{kFirst, kSecond, kThird}));

    EXPECT_EQ(mEngine->InstallPayload(mInstaller.get(), false, false), 0);
    EXPECT_EQ(LaunchedCodes("S1"), (std::vector<std::string>{kSecond, kThird, kFirst}));
    EXPECT_EQ(mEngine->mQueuedLaunched, std::vector<int>(3, 1));
}

TEST_F(LaunchPass, FailedDriverStopsTheRest) {
    InstallBaseWithThreePatches();
    WriteSetupXml(std::string("  <Driver><OrvexCode>") + kSecond + "</OrvexCode></Driver>\n" +
                  "  <Optional><OrvexCode>" + kFirst + "</OrvexCode></Optional>\n");
    hostfixture::SetHostExit(Root(), "S1", kSecond, 1);
    Start();
    ASSERT_EQ(Prepare(), 0);

    std::map<std::string, int> results;
    EXPECT_EQ(mEngine->ProcessPayloads(mInstaller.get(), results), 2);
    // The result is kept under the first payload that the walk reached.
    EXPECT_EQ(results, (std::map<std::string, int>{{kFirst, ErrorCodes::kRollBack}}));
    EXPECT_EQ(LaunchedCodes("S1"), std::vector<std::string>{kSecond});
    EXPECT_EQ(mEngine->GetFailedPayloadsCopy(), (std::map<std::string, std::string>{{kSecond, "Fix A2 1.0.1"}}));
    EXPECT_TRUE(mEngine->GetSucceededPayloadsCopy().empty());
    EXPECT_EQ(mEngine->GetLaunchErrorsCopy(), std::vector<int>{ErrorCodes::kRollBack});
    EXPECT_EQ(mEngine->GetProgress().percentage, 100);
}

// The launches of a pass share what their copies learnt of the patch folder and the session; what
// a host takes out of the session is copied in again for the next one, also once the session's
// folders have been found in place launch after launch.
TEST_F(LaunchPass, WhatAHostTakesOutOfTheSessionIsThereAgainForTheNextHost) {
    InstallBase("S1", "C1", 1000);
    for (const char* code : {kFirst, kSecond, kThird, kFourth}) AddPatch(code);
    const std::string extensions = PatchFolder() + "/extensions";
    testsupport::MakeDirs(extensions + "/Empty");
    testsupport::MakeDirs(extensions + "/Shared/inner");
    testsupport::WriteFile(extensions + "/Shared/x.data", "x");
    const char* const taken[] = {"extensions/Empty", "extensions/Shared/inner", "extensions/Shared/x.data"};
    for (const char* path : taken) hostfixture::SetHostRemoves(Root(), "S1", kThird, path);
    Start();
    ASSERT_EQ(Prepare(), 0);

    EXPECT_EQ(mEngine->InstallPayload(mInstaller.get(), false, false), 0);
    EXPECT_EQ(LaunchedCodes("S1"), (std::vector<std::string>{kFirst, kSecond, kThird, kFourth}));
    std::vector<hostfixture::HostCall> calls = hostfixture::HostCalls(Root(), "S1");
    ASSERT_EQ(calls.size(), 4u);
    for (const hostfixture::HostCall& call : calls)
        EXPECT_NE(std::find(call.found.begin(), call.found.end(), "extensions/Shared/x.data"), call.found.end());
    const std::string session = hostfixture::SessionFolder(Root(), "S1");
    for (const char* path : taken) EXPECT_TRUE(std::filesystem::exists(session + "/" + path)) << path;
}

// The classification counts an installed original that was upgraded to the base as the base: the
// patch goes into the sessions of that original, and when none is left by the time the queue is
// made, the patch fails the run instead of leaving it as a success.
TEST_F(LaunchPass, BaseInstalledOnlyAsAnUpgradedOriginalIsPatchedInTheOriginalsSessions) {
    std::string error;
    for (const char* sessionID : {"S1", "S2"}) {
        hostfixture::BaseProduct original = hostfixture::SuiteInSession(
            Root(), kOriginal, sessionID, std::string("C") + sessionID, sessionID[1] == '1' ? 1000 : 2000);
        ASSERT_TRUE(hostfixture::InstallBaseProduct(Root(), original, QUARNIX_TEST_HOST_PATH, error)) << error;
    }
    hostfixture::BaseProduct other =
        hostfixture::SuiteInSession(Root(), "{C0000000-0000-4000-8000-00000000000C}", "S3", "CS3", 3000);
    ASSERT_TRUE(hostfixture::InstallBaseProduct(Root(), other, QUARNIX_TEST_HOST_PATH, error)) << error;
    ASSERT_TRUE(hostfixture::RecordUpgrade(kOriginal, kBase, error)) << error;
    AddPatch(kFirst);
    Start();
    ASSERT_TRUE(mEngine->mPayloads.at(kFirst)->mUpdateAvailable);

    EXPECT_EQ(Prepare(), 0);
    EXPECT_EQ(mEngine->mQueuedSessionIDs, (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(mEngine->mQueuedParentCodes, (std::vector<std::string>{kBase, kBase}));
    EXPECT_EQ(mEngine->InstallPayload(mInstaller.get(), false, false), 0);
    EXPECT_EQ(LaunchedCodes("S1"), std::vector<std::string>{kFirst});
    EXPECT_EQ(LaunchedCodes("S2"), std::vector<std::string>{kFirst});
    EXPECT_TRUE(LaunchedCodes("S3").empty());
    EXPECT_TRUE(mEngine->GetFailedPayloadsCopy().empty());

    // Uninstalled since the classification: no session is left to take the patch.
    testsupport::ExecSql(MirlFile(), std::string("UPDATE torv_collection_payload SET installState = 0 WHERE "
                                                 "payloadID = '") + kOriginal + "'");
    EXPECT_EQ(Prepare(true), 0);
    EXPECT_TRUE(mEngine->mQueuedCodes.empty());
    EXPECT_EQ(mEngine->GetFailedPayloadsCopy(), (std::map<std::string, std::string>{{kFirst, "Fix A1"}}));
    EXPECT_EQ(PayloadsManager::GetErrorCode(), ErrorCodes::kRollBack);
}

// Just before each launch the patch's install state is read again: a patch that another run
// installed into a session since this run classified it is not installed there again, and counts
// as installed.
TEST_F(LaunchPass, PatchInstalledMeanwhileIsNotLaunchedAgainInThatSession) {
    InstallBase("S1", "C1", 1000);
    InstallBase("S2", "C2", 2000);
    AddPatch(kFirst);
    AddPatch(kSecond);
    Start();
    ASSERT_EQ(Prepare(), 0);
    ASSERT_EQ(mEngine->mQueuedSessionIDs, (std::vector<std::string>{"S1", "S2", "S1", "S2"}));
    InstalledByAnotherRun(kFirst, "C1");
    InstalledByAnotherRun(kSecond, "C1");
    InstalledByAnotherRun(kSecond, "C2");

    std::map<std::string, int> results;
    EXPECT_EQ(mEngine->ProcessPayloads(mInstaller.get(), results), 0);
    EXPECT_EQ(PayloadsManager::CheckOptionalPayloadFailure(), 0);
    EXPECT_TRUE(LaunchedCodes("S1").empty());
    EXPECT_EQ(LaunchedCodes("S2"), std::vector<std::string>{kFirst});
    EXPECT_EQ(mEngine->mQueuedLaunched, std::vector<int>(4, 1));
    EXPECT_EQ(mEngine->GetSucceededPayloadsCopy(),
              (std::map<std::string, std::string>{{kFirst, "Fix A1 1.0.1"}, {kSecond, "Fix A2 1.0.1"}}));
    EXPECT_TRUE(mEngine->GetFailedPayloadsCopy().empty());
}

// A Mirl that can no longer be read when the queue is made, or when a launch is about to start,
// ends the run with the database error and launches nothing.
TEST_F(LaunchPass, MirlThatCannotBeReadBeforeTheLaunchesLaunchesNothing) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kFirst);
    const std::string healthy = testsupport::ReadFile(MirlFile());
    struct Case {
        const char* name;
        bool prepared;  // damaged after the prepare pass
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"damaged before the prepare pass", false,
         [](const std::string& mirl) { testsupport::DamageTableRoot(mirl, "torv_collection_payload"); }},
        {"its session ids gone before the prepare pass", false,
         [](const std::string& mirl) { testsupport::ExecSql(mirl, "DROP TABLE collection_data;"); }},
        {"its install states gone before the launches", true,
         [](const std::string& mirl) { testsupport::ExecSql(mirl, "DROP TABLE torv_collection_payload;"); }},
        {"gone before the launches", true, [](const std::string& mirl) { ::unlink(mirl.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(MirlFile(), healthy);
        Start();
        if (c.prepared) {
            ASSERT_EQ(Prepare(true), 0);
        }
        c.damage(MirlFile());
        if (!c.prepared) {
            EXPECT_EQ(Prepare(true), ErrorCodes::kNoInstallerSession);
        }
        std::map<std::string, int> results;
        EXPECT_EQ(mEngine->ProcessPayloads(mInstaller.get(), results), 2);
        EXPECT_TRUE(mEngine->IsMirlUnreadable());
        EXPECT_EQ(PayloadsManager::GetErrorCode(), ErrorCodes::kMIRLDBError);
        EXPECT_TRUE(mEngine->GetSucceededPayloadsCopy().empty());
        EXPECT_TRUE(LaunchedCodes("S1").empty());
        PayloadsManager::Release();
    }
}

}  // namespace
