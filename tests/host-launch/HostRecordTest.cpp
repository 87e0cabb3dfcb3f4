// The installer host's record: written before the host executes and cleared once it has ended; a
// later look believes only a record of root's own (a single-link regular file, no rights for group
// or others, opened without following a link), and replaces anything else; no other user can make,
// change or remove a name where it lies.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "BundleRun.h"
#include "HostLaunchRun.h"
#include "InstallerHostRecord.h"
#include "NamedLockGuard.h"
#include "TestSupport.h"

extern char** environ;

namespace hostlaunch {
namespace {

// Makes the folder of root's lock guard, where the record lies, as a run makes it.
bool MakeRecordFolder() {
    int fd = NamedLockGuard::OpenFolder();
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Runs argv to its end; its exit status, -1 when it could not be started.
int RunToEnd(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process that lives for the test: what a planted record names, so that believing it would
// hold runs off.
class LivingProcess {
public:
    LivingProcess() {
        char sleep[] = "/bin/sleep", seconds[] = "600";
        char* argv[] = {sleep, seconds, nullptr};
        posix_spawn(&mPid, argv[0], nullptr, nullptr, argv, environ);
    }
    ~LivingProcess() {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    pid_t pid() const { return mPid; }
    // Its start time, field 22 of /proc/PID/stat.
    std::string Start() const {
        std::string stat = testsupport::ReadFile("/proc/" + std::to_string(mPid) + "/stat");
        std::string::size_type at = stat.rfind(')') + 2;
        for (int field = 3; field < 22; ++field) at = stat.find(' ', at) + 1;
        return stat.substr(at, stat.find(' ', at) - at);
    }
    std::string Record() const { return std::to_string(mPid) + " " + Start() + "\n"; }

private:
    pid_t mPid = -1;
};

TEST_F(HostLaunch, TheHostIsRecordedBeforeItRunsInASessionOfItsOwnAndTheRecordGoesOnceItEnded) {
    testsupport::WriteFile(mRelease, "");
    StartHelper();
    ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }, 60000));
    const ProbeStart host = Starts()[0];
    EXPECT_TRUE(host.recorded);
    EXPECT_TRUE(host.ownSession);

    // Root's own file, in root's own folder.
    struct stat info;
    ASSERT_EQ(lstat(RecordPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_nlink, 1u);
    ASSERT_EQ(stat(NamedLockGuard::Folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    pid_t atWork = -1;
    EXPECT_TRUE(InstallerHostRecord::HostAtWork(&atWork));
    EXPECT_EQ(atWork, host.pid);

    std::remove(mRelease.c_str());
    EXPECT_EQ(WaitForHelper(), 0);
    EXPECT_FALSE(Exists(RecordPath()));
    EXPECT_FALSE(InstallerHostRecord::HostAtWork());
    EXPECT_EQ(Log().find("has ended; its record is cleared"), std::string::npos) << "the launch cleared it itself";
}

struct Planted {
    const char* name;
    std::function<void(const std::string& path, const std::string& record, const std::string& root)> plant;
    const char* reason;  // "" for a record that is believed
};

void PrintTo(const Planted& p, std::ostream* out) { *out << p.name; }

void PlantFile(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
    testsupport::WriteFile(path, text);
    ASSERT_EQ(chown(path.c_str(), owner, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

const Planted kPlanted[] = {
    {"RootsOwnRecord", [](auto& path, auto& record, auto&) { PlantFile(path, record, 0, 0600); }, ""},
    {"ReadableByOthers", [](auto& path, auto& record, auto&) { PlantFile(path, record, 0, 0644); }, ""},
    {"ALink",
     [](auto& path, auto& record, auto& root) {
         PlantFile(root + "/elsewhere", record, 0, 0600);
         ASSERT_EQ(symlink((root + "/elsewhere").c_str(), path.c_str()), 0);
     },
     "a symbolic link"},
    {"AnotherUsersFile", [](auto& path, auto& record, auto&) { PlantFile(path, record, 65534, 0600); },
     "owned by user 65534"},
    {"WritableByGroup", [](auto& path, auto& record, auto&) { PlantFile(path, record, 0, 0620); },
     "writable by group or others"},
    {"WritableByOthers", [](auto& path, auto& record, auto&) { PlantFile(path, record, 0, 0602); },
     "writable by group or others"},
    {"ASecondName",
     [](auto& path, auto& record, auto& root) {
         PlantFile(path, record, 0, 0600);
         ASSERT_EQ(link(path.c_str(), (root + "/second-name").c_str()), 0);
     },
     "it has 2 names"},
    {"AFifo", [](auto& path, auto&, auto&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "no regular file"},
    {"AFolder", [](auto& path, auto&, auto&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "no regular file"},
    {"OtherText", [](auto& path, auto& record, auto&) { PlantFile(path, record + "0\n", 0, 0600); },
     "no record's text"},
    {"NoLineEnd",
     [](auto& path, auto& record, auto&) { PlantFile(path, record.substr(0, record.size() - 1), 0, 0600); },
     "no record's text"},
    {"ALongText", [](auto& path, auto& record, auto&) { PlantFile(path, record + std::string(100, ' '), 0, 0600); },
     "no record's text"},
};

class PlantedRecord : public HostLaunch, public ::testing::WithParamInterface<Planted> {};

// Whatever stands at the record's name naming a living process: only root's own record holds
// runs off; anything else is removed with a log line, and a launch's record replaces it.
TEST_P(PlantedRecord, IsBelievedOnlyWhenItIsRootsOwnRecordAndIsReplacedOtherwise) {
    const Planted& planted = GetParam();
    LivingProcess living;
    ASSERT_TRUE(MakeRecordFolder());
    planted.plant(RecordPath(), living.Record(), mRoot.path());
    if (HasFatalFailure()) return;

    pid_t atWork = -1;
    const bool believed = *planted.reason == '\0';
    EXPECT_EQ(InstallerHostRecord::HostAtWork(&atWork), believed);
    if (believed) {
        EXPECT_EQ(atWork, living.pid());
        return;
    }
    EXPECT_NE(Log().find("The installer host record " + RecordPath() + " is not a record of this user's own (" +
                         planted.reason + "); it is removed"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(Exists(RecordPath()));

    // Planted again, a launch's record replaces it whole.
    testsupport::MakeDirs(mRoot / "again");
    planted.plant(RecordPath(), living.Record(), mRoot / "again");
    LivingProcess host;
    ASSERT_TRUE(InstallerHostRecord::Write(host.pid()));
    EXPECT_EQ(testsupport::ReadFile(RecordPath()), host.Record());
    EXPECT_TRUE(InstallerHostRecord::HostAtWork(&atWork));
    EXPECT_EQ(atWork, host.pid());
}

INSTANTIATE_TEST_SUITE_P(Plantings, PlantedRecord, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

TEST_F(HostLaunch, ARecordOfAnEndedHostOrOfAnotherProcessUnderItsIdIsCleared) {
    std::string record;
    pid_t gone = -1;
    {
        LivingProcess host;
        gone = host.pid();
        record = host.Record();
    }
    ASSERT_TRUE(MakeRecordFolder());
    PlantFile(RecordPath(), record, 0, 0600);
    EXPECT_FALSE(InstallerHostRecord::HostAtWork());
    EXPECT_FALSE(Exists(RecordPath()));

    // The id of a living process, with another start time: another process than the host.
    LivingProcess other;
    PlantFile(RecordPath(), std::to_string(other.pid()) + " 1\n", 0, 0600);
    EXPECT_FALSE(InstallerHostRecord::HostAtWork());
    EXPECT_FALSE(Exists(RecordPath()));
    EXPECT_NE(Log().find("The installer host " + std::to_string(gone) +
                         " that an earlier run started has ended; its record is cleared"),
              std::string::npos);
}

// A folder that is not empty cannot be replaced: the host is then not started.
TEST_F(HostLaunch, AHostThatCannotBeRecordedIsNotStarted) {
    ASSERT_TRUE(MakeRecordFolder());
    testsupport::MakeDirs(RecordPath() + "/inside");
    StartHelper();
    EXPECT_EQ(WaitForHelper(), 0);
    EXPECT_TRUE(Starts().empty());
    EXPECT_NE(Log().find("Cannot record the installer host in " + RecordPath()), std::string::npos) << Log();
    EXPECT_NE(Log().find("Returning from FileSystemUtils::RunApplicationWithPrivileges with exitCode 71"),
              std::string::npos);
}

// The record lies in root's own folder: another user can neither make a name there (a forged
// record), nor remove or rename root's record to open a gap.
TEST_F(HostLaunch, AnotherUserCanNeitherPlantNorRemoveNorMoveTheRecord) {
    if (!testsupport::CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    LivingProcess host;
    ASSERT_TRUE(InstallerHostRecord::Write(host.pid()));
    const std::string record = testsupport::ReadFile(RecordPath());
    const std::string folder = NamedLockGuard::Folder();
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups", "/bin/sh", "-c"};
    for (const std::string& attempt :
         {"rm -f '" + RecordPath() + "'", "mv '" + RecordPath() + "' '" + folder + "/moved'",
          "echo '1 1' > '" + folder + "/installer-host.new'", "ln -s /nowhere '" + folder + "/other'"}) {
        std::vector<std::string> args = asNobody;
        args.push_back(attempt + " 2>/dev/null");
        EXPECT_NE(RunToEnd(args), 0) << attempt;
    }
    EXPECT_EQ(testsupport::ReadFile(RecordPath()), record);
    EXPECT_TRUE(InstallerHostRecord::HostAtWork());
}

}  // namespace
}  // namespace hostlaunch
