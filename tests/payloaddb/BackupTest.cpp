#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "PayloadDbTestSupport.h"
#include "QLMLogger.h"
#include "mirliFileUtils.h"

using namespace payloaddbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class BackupTest : public RootTest {
protected:
    std::string backupFolder() const { return base() + "/backup"; }

    std::vector<std::string> BackupFolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(backupFolder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Makes the database some pages long in a session of its own.
    void AddPayloads(int count) {
        mirliSession* session = openMirl();
        ASSERT_NE(session, nullptr);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(session->store->queryNR("INSERT INTO torv_payload (payloadID, productFamily, productName, "
                                              "version, signature) VALUES ('{X%d}', 'F', 'N', '1.0', '%q')",
                                              i, std::string(200, 'S').c_str()),
                      mirlOK);
        ASSERT_EQ(mirlCloseSession(session), mirlOK);
    }

    // Writes one payload datum in a session of its own; the close refreshes the backup.
    void WriteAndClose(const char* value) {
        mirliSession* session = openMirl();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(mirlSetPayloadData(session, "{P}", 0, "INSTALLDIR", value), mirlOK);
        ASSERT_EQ(mirlCloseSession(session), mirlOK);
    }
};

// Overwrites one page three quarters into a database that AddPayloads made long (a page of the
// payload rows, past the schema's pages), keeping the file's size and its header.
void DamageMiddle(const std::string& path) {
    const std::string bytes = ReadFile(path);
    const std::size_t pageSize = 4096;
    ASSERT_GE(bytes.size(), 8 * pageSize);
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(pageSize, '\xA5');
    const off_t middle = static_cast<off_t>((bytes.size() / pageSize * 3 / 4) * pageSize);
    EXPECT_EQ(::pwrite(fd, garbage.data(), garbage.size(), middle), static_cast<ssize_t>(garbage.size()));
    ::close(fd);
    EXPECT_EQ(ReadFile(path).size(), bytes.size());
}

TEST_F(BackupTest, DatabaseDamagedInTheMiddleNeverReplacesTheBackup) {
    QLM_Logger_Start(true);
    MakeMirlWithBackup();
    AddPayloads(300);
    const std::string good = ReadFile(mirlFile());
    ASSERT_TRUE(ReadFile(backupFile()) == good);
    DamageMiddle(mirlFile());
    const std::string damaged = ReadFile(mirlFile());

    // The header and the tables read at open are intact: the open and the close succeed.
    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(mirlCloseSession(session), mirlOK);
    TouchQdx();
    EXPECT_EQ(mirlBackup(), mirlErrIO);

    EXPECT_TRUE(ReadFile(backupFile()) == good);
    EXPECT_TRUE(ReadFile(mirlFile()) == damaged);
    EXPECT_EQ(BackupFolderNames(), std::vector<std::string>{"mirl.db"});
    QLM_Logger_End();
    const std::string log = ReadFile(mRoot.path() + "/tmp/qlm.log");
    EXPECT_NE(log.find("The copy of the Mirl database failed its check"), std::string::npos) << log;
}

TEST_F(BackupTest, StaleCopiesOfInterruptedRefreshesAreRemovedWhileHoldingTheFolder) {
    MakeMirlWithBackup();
    const std::string folder = backupFolder();
    // Left by refreshes that were killed, and things that only look alike.
    WriteFile(folder + "/mirl.db.Ab12Cd", std::string(9000, 'x'));
    WriteFile(folder + "/mirl.db.zzzzzz", "");
    const std::string victim = mRoot.path() + "/victim";
    WriteFile(victim, "secret");
    ASSERT_EQ(::symlink(victim.c_str(), (folder + "/mirl.db.LINK01").c_str()), 0);
    testsupport::MakeDirs(folder + "/mirl.db.DIR001");
    WriteFile(folder + "/mirl.db.keep-1", "kept");
    WriteFile(folder + "/mirl.db.Ab12Cde", "kept");
    WriteFile(folder + "/other.Ab12Cd", "kept");
    const std::vector<std::string> others = {"mirl.db", "mirl.db.Ab12Cde", "mirl.db.DIR001", "mirl.db.LINK01",
                                             "mirl.db.keep-1", "other.Ab12Cd"};

    // While another run holds the folder, its copies are its own: nothing is removed or written.
    int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string before = ReadFile(backupFile());
    const struct timespec unchanged = StatOf(mirlFile()).st_mtim;
    std::future<void> refresh = std::async(std::launch::async, [this] { WriteAndClose("/Applications/Y"); });
    // Its commit comes first (seen by the file's time: opening the file here would drop the
    // session's locks on it); the refresh then waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (StatOf(mirlFile()).st_mtim.tv_nsec == unchanged.tv_nsec &&
           StatOf(mirlFile()).st_mtim.tv_sec == unchanged.tv_sec && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(refresh.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(mirliFileExists(folder + "/mirl.db.Ab12Cd"));
    EXPECT_TRUE(ReadFile(backupFile()) == before);
    ::close(held);
    refresh.get();

    EXPECT_EQ(BackupFolderNames(), others);
    EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile()));
    EXPECT_EQ(ReadFile(victim), "secret");
    EXPECT_EQ(ReadFile(folder + "/mirl.db.keep-1"), "kept");

    // A holder that does not let go: the refresh gives up after the busy timeout, the commit
    // still succeeds, and the next refresh catches up.
    held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string backup = ReadFile(backupFile());
    WriteAndClose("/Applications/Z");
    EXPECT_TRUE(ReadFile(backupFile()) == backup);
    ::close(held);
    EXPECT_EQ(mirlBackup(), mirlOK);
    EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile()));
}

// A backup that already equals the database is left as it is; any change to either file, or to
// the database's mode, makes a new copy.
TEST_F(BackupTest, OnlyABackupThatDiffersFromTheDatabaseIsWrittenAgain) {
    MakeMirlWithBackup();
    AddPayloads(300);
    auto backupInode = [this] { return StatOf(backupFile()).st_ino; };
    ino_t inode = backupInode();

    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    const char** rows = nullptr;
    EXPECT_EQ(session->store->queryList(&rows, "SELECT payloadID FROM torv_payload"), mirlOK);
    EXPECT_EQ(mirlCloseSession(session), mirlOK);
    TouchQdx();
    EXPECT_EQ(mirlBackup(), mirlOK);
    EXPECT_EQ(backupInode(), inode) << "nothing changed: no copy";

    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a write through a session", [this] { WriteAndClose("/Applications/Z"); }},
        {"the database's mode", [this] { ASSERT_EQ(::chmod(mirlFile().c_str(), 0640), 0); }},
        {"the database rewritten outside SQLite", [this] { WriteFile(mirlFile(), ReadFile(mirlFile())); }},
        {"the backup damaged in the middle", [this] { DamageMiddle(backupFile()); }},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(mirlBackup(), mirlOK) << c.name;
        EXPECT_NE(backupInode(), inode) << c.name;
        EXPECT_TRUE(ReadFile(backupFile()) == ReadFile(mirlFile())) << c.name;
        EXPECT_EQ(StatOf(backupFile()).st_mode, StatOf(mirlFile()).st_mode) << c.name;
        inode = backupInode();
    }
}

}  // namespace
