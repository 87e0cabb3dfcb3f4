// Stand-in for the installer host "Setup" of an installer session, for tests and the demo. It
// finds its session from its own path (.../Installers/<session id>/Setup.app/Contents/MacOS/Setup)
// and the root from the session (QUARNIX_ROOT is not passed to it).
//
// As the real host does, it holds the named lock "TORVSetupLock" (under that root's keys) for as
// long as it runs, so that a run started meanwhile ends 34. When another holder has that lock it
// records its call with "busy" and exits 75 without doing anything else.
//
// Holding the lock, it records its call and its process id in the session's "host-record.txt",
// with the install folders and configuration paths Mirl holds at its start (what the engine
// committed before the launch), and exits with the status "host-exit-codes" gives for its payload
// code (0 by default), recording that status with its process id as it ends. On success it records the patch as installed in the session's collection
// in Mirl, as the real host does, so a second run finds it applied. With a "host-instant" file in
// the session it returns 0 at once, recording nothing; with a "host-hold" file it waits, once its
// call is recorded, until that file is gone (at most ten minutes). Last, it removes what
// "host-remove" names for its payload code, as a host that tidies its session would.
//
// With a "host-stop" file in the session, the first host to start removes it, appends its process
// id to "host-stopped" and stops itself (SIGSTOP) before anything else, as a host slow to start
// sits before it takes its lock; SIGCONT lets it go on as any host.
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "NamedLock.h"
#include "PayloadProxy.h"
#include "TessalConstants.h"
#include "mirl.h"

namespace fs = std::filesystem;

// The exit status when another holder has the setup lock: nothing was done.
const int kSetupLockBusy = 75;
// The longest a held host waits: longer than a test on a machine whose cores are all busy keeps
// it, short enough that the host of a test that was killed meanwhile does not stay for long.
const int kHoldMs = 10 * 60 * 1000;

extern char** environ;

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Argument(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind(name, 0) == 0) return arg.substr(name.size());
    }
    return std::string();
}

void ListFiles(const fs::path& base, const std::string& label, std::ofstream& record) {
    std::error_code failed;
    if (!fs::is_directory(base, failed)) return;
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(base, failed); !failed && it != fs::recursive_directory_iterator();
         it.increment(failed)) {
        if (it->is_regular_file(failed)) files.push_back(label + "/" + fs::relative(it->path(), base).string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) record << "found " << file << "\n";
}

int ChosenStatus(const std::string& session, const std::string& code) {
    std::ifstream in(session + "/host-exit-codes");
    std::string key;
    int status = 0;
    int chosen = 0;
    while (in >> key >> status) {
        if (key == code || key == "*") chosen = status;
    }
    return chosen;
}

// The patch's proxy record as the engine copied it into the session's "extensions" folder.
PayloadProxy::DataStore FindProxy(const std::string& session, const std::string& code) {
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(session + "/extensions", failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
        std::string path = it->path().string();
        if (!EndsWith(path, ".proxy.xml")) continue;
        PayloadProxy::DataStore record;
        if (record.Load(FileSystemPath(path)) && record.orvexCode == code) return record;
    }
    return PayloadProxy::DataStore();
}

// Every "INSTALLDIR" and "ZNQConfigPath" row of Mirl as this process reads it, one line each:
// "mirl <code> <domain> <key>=<value>".
void RecordMirlPaths(std::ofstream& record) {
    mirliSession* mirl = nullptr;
    if (mirlOpenSessionNoCreate(&mirl) != 0) return;
    const char** rows = nullptr;
    if (mirl->store->queryList(&rows,
                               "SELECT payloadID || ' ' || domain || ' ' || key || '=' || value FROM payload_data "
                               "WHERE key IN ('%q', '%q') ORDER BY 1",
                               "INSTALLDIR", "ZNQConfigPath") == 0 &&
        rows != nullptr)
        for (const char** row = rows; *row != nullptr; ++row) record << "mirl " << *row << "\n";
    mirlCloseSession(mirl);
}

// The rows the installer host keeps for an installed patch.
bool RecordInstalled(const std::string& session, const std::string& sessionID, const std::string& code,
                     const std::string& mediaFolder) {
    PayloadProxy::DataStore proxy = FindProxy(session, code);
    mirliSession* mirl = nullptr;
    if (mirlOpenSession(&mirl) != 0) return false;
    MirliDataStore* store = mirl->store;
    const char** collections = nullptr;
    bool ok = store->queryList(&collections,
                               "SELECT collectionID FROM collection_data WHERE domain = %d AND key = '%q' AND "
                               "value = '%q'",
                               5, "sessionID", sessionID.c_str()) == 0 &&
              collections != nullptr && collections[0] != nullptr;
    if (ok) {
        std::string collection = collections[0];
        int now = static_cast<int>(std::time(nullptr));
        ok = store->queryNR("INSERT OR REPLACE INTO torv_payload (payloadID, productFamily, productName, version, "
                            "signature) VALUES ('%q', '%q', '%q', '%q', '%q')",
                            code.c_str(), proxy.family.c_str(), proxy.productName.c_str(),
                            proxy.productVersion.c_str(), "") == 0 &&
             store->queryNR("INSERT OR REPLACE INTO torv_collection_payload (collectionID, payloadID, "
                            "installState, tsInstalled) VALUES ('%q', '%q', %d, %d)",
                            collection.c_str(), code.c_str(), 2, now) == 0 &&
             mirlSetPayloadData(mirl, code.c_str(), 5, "mediaPath", (mediaFolder + "/" + code + ".dmg").c_str()) == 0;
    }
    if (ok) ok = mirlSessionCommit(mirl) == 0;
    mirlCloseSession(mirl);
    return ok;
}

// Removes what "host-remove" names for code: lines "<code> <path below the session>", "*" for
// every code.
void RemoveAsked(const std::string& session, const std::string& code) {
    std::ifstream in(session + "/host-remove");
    std::string key;
    std::string path;
    while (in >> key >> path) {
        std::error_code ignored;
        if (key == code || key == "*") fs::remove_all(session + "/" + path, ignored);
    }
}

// The host's end, once all is done: "ended <pid> <status>" (another host may have recorded its call
// meanwhile). Answers status.
int RecordEnd(const std::string& session, int status) {
    std::ofstream(session + "/host-record.txt", std::ios::app) << "ended " << getpid() << " " << status << "\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> given;  // the environment as the engine gave it
    for (char** entry = environ; *entry != nullptr; ++entry) given.push_back(*entry);
    const std::string self = argv[0];
    const std::string tail = "/Setup.app/Contents/MacOS/Setup";
    if (!EndsWith(self, tail)) return 70;
    const std::string session = self.substr(0, self.size() - tail.size());
    const std::string sessionID = fs::path(session).filename().string();
    const std::string common = fs::path(session).parent_path().parent_path().string();
    const std::string commonTail = "/Library/Application Support/Orvex";
    if (EndsWith(common, commonTail)) setenv("QUARNIX_ROOT", common.substr(0, common.size() - commonTail.size()).c_str(), 1);

    // Only the host that removed the file stops: one stopped host a "host-stop".
    if (unlink((session + "/host-stop").c_str()) == 0) {
        std::ofstream(session + "/host-stopped", std::ios::app) << getpid() << "\n";
        raise(SIGSTOP);
    }

    // Taken in this process, after QUARNIX_ROOT names the session's root: the keys are that root's.
    // The kernel gives it back when this process ends, however it ends.
    boost::shared_ptr<NamedLock> setupLock;
    const bool locked = NamedLock::AcquireLock(TessalConstants::kSetupLockName, setupLock);

    std::error_code failed;
    if (locked && fs::exists(session + "/host-instant", failed)) return 0;

    const std::string code = Argument(argc, argv, "--orvexCodeList=");
    int status = locked ? ChosenStatus(session, code) : kSetupLockBusy;
    {
        std::ofstream record(session + "/host-record.txt", std::ios::app);
        record << "call\n";
        for (int i = 0; i < argc; ++i) record << "arg " << argv[i] << "\n";
        record << "pid " << getpid() << "\n";
        if (!locked) {
            record << "busy\n" << "exit " << status << "\n";
            return status;
        }
        char cwd[4096] = {};
        record << "cwd " << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
        for (const std::string& entry : given) record << "env " << entry << "\n";
        ListFiles(session + "/extensions", "extensions", record);
        ListFiles(fs::path(session).parent_path() / "R2", "R2", record);
        RecordMirlPaths(record);
    }
    for (int waited = 0; fs::exists(session + "/host-hold", failed) && waited < kHoldMs; waited += 20) usleep(20000);
    if (status == 0 && !RecordInstalled(session, sessionID, code, Argument(argc, argv, "--extensionMediaPath=")))
        return RecordEnd(session, 1);
    RemoveAsked(session, code);
    return RecordEnd(session, status);
}
