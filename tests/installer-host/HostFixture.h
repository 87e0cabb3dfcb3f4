// Patch folders and installed products for runs of the silent install: Mirl rows of an installed
// base product, its installer session with the stand-in installer host, patch proxy files, and
// what the host recorded. Every path is under the given root (the run's QUARNIX_ROOT); the
// database calls use this process's QUARNIX_ROOT, which must name the same root.
#pragma once

#include <string>
#include <vector>

namespace hostfixture {

// "Library/Application Support/Orvex" under root: the folder of the "OrvexCommon" key.
std::string OrvexCommon(const std::string& root);
// The installer session folder of a session id.
std::string SessionFolder(const std::string& root, const std::string& sessionID);

struct BaseProduct {
    std::string code;          // payload code, "{...}"
    std::string name = "Orvex Suite";
    std::string family = "Suite";
    std::string version = "1.0";
    std::string stem = "Suite";        // its media is stem.dmg, its proxy stem.proxy.xml
    std::string sessionID;
    std::string collectionID;
    int tsInstalled = 1000;    // installation order of the collection
    std::string installDir;    // "" for none recorded
};

// The base product as the tests lay it out: installed under root's "Applications/Orvex Suite",
// in the given installer session and collection.
BaseProduct SuiteInSession(const std::string& root, const std::string& code, const std::string& sessionID,
                           const std::string& collectionID, int tsInstalled = 1000,
                           const std::string& version = "1.0");

// Records the base product as installed in its collection (creating Mirl when missing), and lays
// out its installer session: the product's proxy file under "payloads" and the stand-in host as
// Setup.app/Contents/MacOS/Setup. False with a message on failure.
bool InstallBaseProduct(const std::string& root, const BaseProduct& base, const std::string& hostProgram,
                        std::string& error);

// Records in Mirl a payload that declares itself an update of patchCode (a higher patch).
bool RecordHigherPatch(const std::string& updaterCode, const std::string& patchCode, std::string& error);

// Records in Mirl that originalCode was upgraded to upgradedCode.
bool RecordUpgrade(const std::string& originalCode, const std::string& upgradedCode, std::string& error);

struct Patch {
    std::string code;
    std::string name = "Suite Fix";
    std::string version = "1.0.1";
    std::string parentCode;
    std::string parentName = "Orvex Suite";
    std::string family = "Suite";
    std::string totalSize = "1048576";  // bytes, as the proxy file gives them
    std::string folderName;             // the payload's folder under "extensions"; from the code when empty
    std::vector<std::string> blockingProcesses;
};

// A proxy file's text for a patch, or for an installed base product (no parent code).
std::string ProxyText(const Patch& patch);

// Writes extensions/<folder>/<folder>.proxy.xml and an empty <folder>.dmg under patchFolder.
// Returns the proxy file's path.
std::string AddPatch(const std::string& patchFolder, const Patch& patch);

// The host of a session exits with status for the payload code ("*": for every code).
void SetHostExit(const std::string& root, const std::string& sessionID, const std::string& code, int status);
// The host of a session, started for the payload code ("*": for every code), removes path (below
// the session folder, no blanks) once it has done its work.
void SetHostRemoves(const std::string& root, const std::string& sessionID, const std::string& code,
                    const std::string& path);
// The host of a session returns 0 at once without recording or writing anything.
void MakeHostInstant(const std::string& root, const std::string& sessionID);

// The host of a session, once it has recorded its call, waits until ReleaseHost (at most ten
// minutes), so a test can look at a run while its installer host is running. It holds the setup
// lock all that time, as every stand-in host does while it runs.
void HoldHost(const std::string& root, const std::string& sessionID);
void ReleaseHost(const std::string& root, const std::string& sessionID);

// A running application of the given name (a copy of sleep under root/bin), for the checks of
// conflicting applications; Quit (or the destructor) ends and reaps it.
class RunningApplication {
public:
    RunningApplication(const std::string& root, const std::string& name);
    ~RunningApplication() { Quit(); }
    RunningApplication(const RunningApplication&) = delete;
    RunningApplication& operator=(const RunningApplication&) = delete;
    bool running() const { return mPid > 0; }
    void Quit();

private:
    int mPid = -1;
};

// Collections in which Mirl (of this process's QUARNIX_ROOT) records the payload as installed.
std::vector<std::string> InstalledIn(const std::string& code);

// Removes the semaphores of the installer locks that runs under root made.
void RemoveLocks(const std::string& root);

// One call of the stand-in host as it recorded it.
struct HostCall {
    std::vector<std::string> args;   // the program first
    int pid = -1;                    // the host's process id
    bool busy = false;               // another holder had the setup lock: the host did nothing
    std::string cwd;
    std::vector<std::string> environment;  // NAME=value entries it was given
    std::vector<std::string> found;  // files below the session's "extensions" folder and R2, relative
    std::vector<std::string> mirl;   // "<code> <domain> <key>=<value>" of the Mirl paths it found
    int exitStatus = -1;
};
std::vector<HostCall> HostCalls(const std::string& root, const std::string& sessionID);

}  // namespace hostfixture
