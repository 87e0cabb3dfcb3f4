// Runs whose installed-payload database says something the launches must follow: a database that
// cannot be read, a base product installed only as an original that was upgraded to it, and
// patches another run installed after this run classified them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DatabaseFiles.h"
#include "InstallerEngine.h"
#include "PayloadsManager.h"
#include "QLMLogger.h"
#include "SilentRunFixture.h"
#include "TestSupport.h"

namespace e2esilent {
namespace {

const char* const kOriginalCode = "{B1000000-0000-4000-8000-0000000000B1}";
const char* const kSuccessReport = "{\"result\":0,\"message\":null}";

// Every file below the installer session's "extensions" folder, relative to it.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        files.push_back(it->path().lexically_relative(folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// A damaged Mirl ends the run with a database error, reads no patch, copies and launches nothing,
// leaves the file as it is, and the backup stays the copy of the good database. A Mirl that opens
// but fails its check (SQLite's integrity check and its layout, the check every backup copy
// passes): 31, whichever table, page or index the damage hit. A Mirl that cannot be opened (SQLite
// cannot read its schema or its version table, or it is no database): 12 ("no installer session or
// Mirl not opened"). Either way the log says which file and why. A Mirl without its version table,
// or none at all, beside a backup that holds records is a lost Mirl, not a new one: no schema is
// written into it.
TEST_F(SilentRun, DamagedMirlEndsTheRunWithADatabaseErrorAndKeepsTheGoodBackup) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    ASSERT_EQ(RunSilent().exitStatus, 0);
    AddPatch(kSecond);
    const std::string good = testsupport::ReadFile(MirlFile());
    ASSERT_TRUE(testsupport::ReadFile(BackupFile()) == good);
    const std::vector<std::string> copied = FilesBelow(Session("S1") + "/extensions");
    ASSERT_FALSE(copied.empty());
    const std::string scratch = mRun->root() + "/empty.db";
    testsupport::ExecSql(scratch, "PRAGMA user_version = 7;");
    const std::string empty = testsupport::ReadFile(scratch);
    const std::string cannotOpen = "Cannot open the installed-payload database " + MirlFile() + " (error 4): ";
    const std::string kept = "; its backup " + BackupFile() + " holds records";
    const std::string lost =
        cannotOpen + "it holds no version table, as an emptied database does, and is not given a new schema" + kept;
    const std::string malformed = cannotOpen + "database disk image is malformed" + kept;
    const std::string failedCheck = "The installed-payload database " + MirlFile() + " failed its check (error 4): ";
    struct Case {
        std::string name;
        std::function<void(const std::string&)> damage;
        int code;
        std::string logged;
    };
    std::vector<Case> cases = {
        {"two tables dropped",
         [](const std::string& mirl) {
             testsupport::ExecSql(mirl, "DROP TABLE torv_collection_payload; DROP TABLE payload_data;");
         },
         31, failedCheck + "not the Mirl layout: table payload_data is missing"},
        {"a table with other columns",
         [](const std::string& mirl) {
             testsupport::ExecSql(mirl, "DROP TABLE collection_data; CREATE TABLE collection_data (collectionID TEXT);");
         },
         31, failedCheck + "not the Mirl layout: the columns of table collection_data differ from its layout"},
        {"the version table dropped", [](const std::string& mirl) { testsupport::ExecSql(mirl, "DROP TABLE qdx_meta;"); },
         12, lost},
        {"the version table's root page damaged",
         [](const std::string& mirl) { testsupport::DamageTableRoot(mirl, "qdx_meta"); }, 12, malformed},
        {"cut to half its size",
         [&](const std::string& mirl) { testsupport::WriteFile(mirl, good.substr(0, good.size() / 2)); }, 12,
         malformed},
        {"a new file with a user version", [&](const std::string& mirl) { testsupport::WriteFile(mirl, empty); }, 12,
         lost},
        {"every table dropped",
         [](const std::string& mirl) {
             testsupport::ExecSql(mirl, "DROP TABLE qdx_meta; DROP TABLE torv_payload; DROP TABLE torv_collection; "
                                        "DROP TABLE torv_collection_payload; DROP TABLE torv_payload_constraint; "
                                        "DROP TABLE collection_data; DROP TABLE payload_data; "
                                        "DROP TABLE upgraded_payloads;");
         },
         12, lost},
        {"the first page an empty database's",
         [&](const std::string& mirl) { testsupport::WriteFile(mirl, empty + good.substr(empty.size())); }, 12,
         lost},
        {"deleted", [](const std::string& mirl) { ASSERT_EQ(::unlink(mirl.c_str()), 0); }, 12,
         cannotOpen + "it is missing, and no new one is made while its backup " + BackupFile() + " holds records"},
        {"a first page of garbage",
         [&](const std::string& mirl) { testsupport::WriteFile(mirl, std::string(4096, 'x') + good.substr(4096)); },
         12, cannotOpen + "file is not a database" + kept},
        {"a table beside its layout's",
         [](const std::string& mirl) { testsupport::ExecSql(mirl, "CREATE TABLE later ( x TEXT );"); }, 31,
         failedCheck + "not the Mirl layout: it holds tables its layout lacks"},
        {"a trigger of its layout dropped",
         [](const std::string& mirl) { testsupport::ExecSql(mirl, "DROP TRIGGER cti_torv_collection_payload;"); }, 31,
         failedCheck + "not the Mirl layout: trigger cti_torv_collection_payload of table torv_collection_payload "
                       "is missing"},
        // Every page whole (SQLite's quick check passes), but the key index lacks a row of its table.
        {"torv_payload's key index without a row of the table",
         [](const std::string& mirl) {
             testsupport::StaleKeyIndex(mirl, "torv_payload",
                                        "INSERT INTO torv_payload (payloadID, productFamily, productName, version, "
                                        "signature) VALUES ('{C0000000-0000-4000-8000-00000000000C}', 'F', 'N', "
                                        "'1.0', 'S');");
         },
         31, " missing from index sqlite_autoindex_torv_payload_1"},
        {"torv_collection_payload's key index without a row of the table",
         [](const std::string& mirl) {
             testsupport::StaleKeyIndex(mirl, "torv_collection_payload",
                                        "INSERT INTO torv_payload (payloadID, productFamily, productName, version, "
                                        "signature) VALUES ('{C0000000-0000-4000-8000-00000000000C}', 'F', 'N', "
                                        "'1.0', 'S'); INSERT INTO torv_collection_payload (collectionID, payloadID, "
                                        "installState) VALUES ('C1', '{C0000000-0000-4000-8000-00000000000C}', 2);");
         },
         31, " missing from index sqlite_autoindex_torv_collection_payload_1"},
    };
    // Each table of the layout besides the version table, dropped or with its root page damaged.
    for (const std::string table : {"torv_payload", "torv_collection", "torv_collection_payload",
                                    "torv_payload_constraint", "collection_data", "payload_data",
                                    "upgraded_payloads"}) {
        cases.push_back({table + " dropped",
                         [table](const std::string& mirl) { testsupport::ExecSql(mirl, "DROP TABLE " + table + ";"); },
                         31, failedCheck + "not the Mirl layout: table " + table + " is missing"});
        cases.push_back({table + "'s root page damaged",
                         [table](const std::string& mirl) { testsupport::DamageTableRoot(mirl, table); }, 31,
                         failedCheck + "*** in database main *** "});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(MirlFile(), good);
        c.damage(MirlFile());
        const bool present = ::access(MirlFile().c_str(), F_OK) == 0;
        const std::string damaged = present ? testsupport::ReadFile(MirlFile()) : "";
        ::unlink(mRun->logPath().c_str());  // the log of this run alone
        testsupport::RunResult result = RunSilent();
        ExpectEnd(result, c.code, kTryAgainReport);
        EXPECT_EQ(Calls("S1").size(), 1u);
        EXPECT_EQ(FilesBelow(Session("S1") + "/extensions"), copied);
        EXPECT_TRUE(testsupport::ReadFile(BackupFile()) == good);
        EXPECT_NE(result.log.find(c.logged), std::string::npos) << result.log;
        if (c.code == 31) {
            EXPECT_NE(result.log.find(failedCheck), std::string::npos) << result.log;
            EXPECT_NE(result.log.find("MIRL DB Error 4 while checking it"), std::string::npos) << result.log;
            // Nothing was read of the patch folder's patches.
            EXPECT_EQ(result.log.find("Called PayloadProxy::DataStore::Load"), std::string::npos) << result.log;
        }
        EXPECT_EQ(::access(MirlFile().c_str(), F_OK) == 0, present);
        if (present) {
            EXPECT_TRUE(testsupport::ReadFile(MirlFile()) == damaged);
        }
    }

    // The good file back: the run goes on from the records the backup kept.
    testsupport::WriteFile(MirlFile(), good);
    ExpectEnd(RunSilent(), 0, kSuccessReport);
    EXPECT_EQ(Calls("S1").size(), 2u);
}

// The classification counts an installed original that was upgraded to the patch's base as the
// base; the patch goes into the original's installer session and is then found applied.
TEST_F(SilentRun, BaseInstalledOnlyAsAnUpgradedOriginalIsPatchedInItsSession) {
    hostfixture::BaseProduct original = hostfixture::SuiteInSession(mRun->root(), kOriginalCode, "S1", "C1");
    std::string error;
    ASSERT_TRUE(hostfixture::InstallBaseProduct(mRun->root(), original, QUARNIX_TEST_HOST_PATH, error)) << error;
    ASSERT_TRUE(hostfixture::RecordUpgrade(kOriginalCode, kBaseCode, error)) << error;
    AddPatch(kPatch);

    ExpectEnd(RunSilent(), 0, kSuccessReport);
    ASSERT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(Calls("S1")[0].args.at(2), std::string("--orvexCodeList=") + kPatch);
    EXPECT_EQ(InstalledIn(kPatch), std::vector<std::string>{"C1"});

    ExpectEnd(RunSilent(), 29, kSuccessReport);
    EXPECT_EQ(Calls("S1").size(), 1u);
}

// A run classifies before it takes the setup lock. One held there while another run installs
// everything launches nothing again: each patch is found installed, logged and counted as installed.
TEST_F(SilentRun, RunHeldBeforeItsLockDoesNotInstallWhatAnotherRunInstalled) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    AddPatch(kSecond);
    InstallerEngine held(mRun->patchFolder());
    ASSERT_NE(held.GetPayloadsManager(), nullptr);

    ExpectEnd(RunSilent(), 0, kSuccessReport);
    ASSERT_EQ(Calls("S1").size(), 2u);

    // The held run's lines go on the log the other run left.
    QLM_Logger_Start(false);
    EXPECT_EQ(held.Main({"Quarnix", "--mode=silent"}), 0);
    EXPECT_EQ(Calls("S1").size(), 2u);
    EXPECT_EQ(held.GetPayloadsManager()->GetSucceededPayloadsCopy().size(), 2u);
    QLM_Logger_End();
    const std::string log = testsupport::ReadFile(mRun->root() + "/tmp/qlm.log");
    EXPECT_NE(log.find(std::string(kSecond) + " is already installed in session S1: not launched again"),
              std::string::npos)
        << log;
}

// The wizard prepares while its welcome page shows, and takes the setup lock only when the user
// starts the install: what a silent run installed in between is not installed again.
TEST_F(SilentRun, WizardPreparedBeforeAnotherRunInstallsDoesNotInstallItAgain) {
    InstallBase("S1", "C1", 1000);
    AddPatch(kPatch);
    InstallerEngine wizard(mRun->patchFolder());
    PayloadsManager* engine = wizard.GetPayloadsManager();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->InstallPayload(&wizard, true, true), 0);
    ASSERT_EQ(engine->mQueuedCodes, std::vector<std::string>{kPatch});

    ExpectEnd(RunSilent(), 0, kSuccessReport);
    ASSERT_EQ(Calls("S1").size(), 1u);

    ASSERT_TRUE(PayloadsManager::AcquireSetupLock());
    std::map<std::string, int> results;
    EXPECT_EQ(engine->ProcessPayloads(&wizard, results), 0);
    EXPECT_EQ(PayloadsManager::CheckOptionalPayloadFailure(), 0);
    EXPECT_EQ(Calls("S1").size(), 1u);
    EXPECT_EQ(engine->GetSucceededPayloadsCopy().count(kPatch), 1u);
    EXPECT_TRUE(engine->GetFailedPayloadsCopy().empty());
}

}  // namespace
}  // namespace e2esilent
