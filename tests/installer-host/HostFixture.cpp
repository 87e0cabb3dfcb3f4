#include "HostFixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>


#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "NamedLock.h"
#include "TessalConstants.h"
#include "mirl.h"

extern char** environ;

namespace fs = std::filesystem;

namespace hostfixture {

namespace {

// HostCalls only reads this file; the four names below it are control files that the functions
// here write for the host.
const char* const kHostRecord = "host-record.txt";
const char* const kHostExitCodes = "host-exit-codes";
const char* const kHostInstant = "host-instant";
const char* const kHostHold = "host-hold";
const char* const kHostRemove = "host-remove";

// Works in one pass over the input, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c. Quotes stay as they are, which is enough for element text but not for attribute
// values.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Makes missing parent folders first, since opening the stream would not. Without append an
// existing file is emptied, so an empty text leaves an empty file.
void WriteText(const std::string& path, const std::string& text, bool append = false) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
}

// Folder name of a payload from its code: the code without braces.
std::string FolderFor(const Patch& patch) {
    // A folder name set by the caller wins and is used unchanged, braces included.
    if (!patch.folderName.empty()) return patch.folderName;
    std::string name;
    for (char c : patch.code)
        if (c != '{' && c != '}') name += c;
    return name;
}

}  // namespace

std::string OrvexCommon(const std::string& root) { return root + "/Library/Application Support/Orvex"; }

// The session ID is used as the folder name as it stands: root /r and session S give
// /r/Library/Application Support/Orvex/Installers/S.
std::string SessionFolder(const std::string& root, const std::string& sessionID) {
    return OrvexCommon(root) + "/Installers/" + sessionID;
}

// Only fills the structure; nothing is recorded until it is passed to InstallBaseProduct. Family,
// name and stem keep the values BaseProduct starts with.
BaseProduct SuiteInSession(const std::string& root, const std::string& code, const std::string& sessionID,
                           const std::string& collectionID, int tsInstalled, const std::string& version) {
    BaseProduct base;
    base.code = code;
    base.version = version;
    base.sessionID = sessionID;
    base.collectionID = collectionID;
    base.tsInstalled = tsInstalled;
    base.installDir = root + "/Applications/Orvex Suite";
    return base;
}

// Serves patches and, through InstallBaseProduct, the base product too; which blocks appear
// depends on the fields that are filled. Every value passes through Escape, so a name with an
// ampersand still gives well-formed XML.
std::string ProxyText(const Patch& patch) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<PayloadInfo version=\"1.0\">\n"
        << "  <InstallerProperties>\n"
        << "    <Property name=\"ProductName\">" << Escape(patch.name) << "</Property>\n"
        << "    <Property name=\"OrvexCode\">" << Escape(patch.code) << "</Property>\n"
        << "    <Property name=\"ProductVersion\">" << Escape(patch.version) << "</Property>\n"
        << "  </InstallerProperties>\n"
        << "  <Satisfies>\n    <ProductInfo>\n"
        << "      <Family>" << Escape(patch.family) << "</Family>\n"
        << "      <ProductName>" << Escape(patch.name) << "</ProductName>\n"
        << "    </ProductInfo>\n  </Satisfies>\n";
    // Without a parent code the whole Extends block is left out, which is how the base product's
    // proxy is written.
    if (!patch.parentCode.empty()) {
        xml << "  <Extends type=\"patch\">\n    <ParentProductInfo>\n"
            << "      <OrvexCode>" << Escape(patch.parentCode) << "</OrvexCode>\n"
            << "      <ProductName>" << Escape(patch.parentName) << "</ProductName>\n"
            << "    </ParentProductInfo>\n  </Extends>\n";
    }
    xml << "  <InstallDestinationMetadata>\n    <TotalSize>" << Escape(patch.totalSize)
        << "</TotalSize>\n  </InstallDestinationMetadata>\n";
    if (!patch.blockingProcesses.empty()) {
        xml << "  <ConflictingProcesses>\n    <OSX>\n";
        for (const std::string& name : patch.blockingProcesses)
            xml << "      <Process blocking=\"1\">" << Escape(name) << "</Process>\n";
        xml << "    </OSX>\n  </ConflictingProcesses>\n";
    }
    xml << "</PayloadInfo>\n";
    return xml.str();
}

// The folder, the proxy and the image share one name: for the code {AB-1} with no folder name set,
// the proxy is extensions/AB-1/AB-1.proxy.xml. The image beside it is an empty file.
std::string AddPatch(const std::string& patchFolder, const Patch& patch) {
    std::string folder = FolderFor(patch);
    std::string dir = patchFolder + "/extensions/" + folder;
    std::string proxy = dir + "/" + folder + ".proxy.xml";
    WriteText(proxy, ProxyText(patch));
    WriteText(dir + "/" + folder + ".dmg", "");
    return proxy;
}

bool InstallBaseProduct(const std::string& root, const BaseProduct& base, const std::string& hostProgram,
                        std::string& error) {
    mirliSession* session = nullptr;
    int result = mirlOpenSession(&session);
    if (result != 0) {
        error = "cannot open Mirl: " + std::to_string(result);
        return false;
    }
    MirliDataStore* store = session->store;
    // Only this path is recorded; no image is created there.
    const std::string media = root + "/media/" + base.stem + ".dmg";
    // The elements of a braced list are evaluated in order, so the commit has to stay last to
    // cover the writes above it. A base without an install folder contributes 0, which counts as
    // success.
    int steps[] = {
        store->queryNR("INSERT OR REPLACE INTO torv_payload (payloadID, productFamily, productName, version, "
                       "signature) VALUES ('%q', '%q', '%q', '%q', '%q')",
                       base.code.c_str(), base.family.c_str(), base.name.c_str(), base.version.c_str(), ""),
        store->queryNR("INSERT OR REPLACE INTO torv_collection (collectionID, collectionPayloadID, tsInstalled, "
                       "tsModified) VALUES ('%q', '%q', %d, %d)",
                       base.collectionID.c_str(), base.code.c_str(), base.tsInstalled, base.tsInstalled),
        store->queryNR("INSERT OR REPLACE INTO torv_collection_payload (collectionID, payloadID, installState, "
                       "tsInstalled) VALUES ('%q', '%q', %d, %d)",
                       base.collectionID.c_str(), base.code.c_str(), 2, base.tsInstalled),
        mirlSetCollectionData(session, base.collectionID.c_str(), 5, "sessionID", base.sessionID.c_str()),
        mirlSetPayloadData(session, base.code.c_str(), 5, "mediaPath", media.c_str()),
        base.installDir.empty()
            ? 0
            : mirlSetPayloadData(session, base.code.c_str(), 5, "INSTALLDIR", base.installDir.c_str()),
        mirlSessionCommit(session),
    };
    // Closed before the results are looked at, so success and failure both release the session.
    mirlCloseSession(session);
    for (int step : steps) {
        if (step != 0) {
            error = "cannot record the base product: " + std::to_string(step);
            return false;
        }
    }

    std::string sessionFolder = SessionFolder(root, base.sessionID);
    // A Patch is borrowed to carry the base's fields into ProxyText. Its parent code is cleared,
    // whatever Patch starts with, so that the proxy doesn't describe an extension of another
    // product.
    Patch record;
    record.code = base.code;
    record.name = base.name;
    record.version = base.version;
    record.family = base.family;
    record.parentCode.clear();
    WriteText(sessionFolder + "/payloads/" + base.stem + "/" + base.stem + ".proxy.xml", ProxyText(record));
    if (!base.installDir.empty()) fs::create_directories(base.installDir);

    std::string hostDir = sessionFolder + "/Setup.app/Contents/MacOS";
    fs::create_directories(hostDir);
    std::error_code failed;
    // The copy is named Setup whatever the program given was called, and a repeated call
    // overwrites it. The rows are already committed by now, so a failure here leaves them in Mirl.
    fs::copy_file(hostProgram, hostDir + "/Setup", fs::copy_options::overwrite_existing, failed);
    if (failed) {
        error = "cannot copy the host: " + failed.message();
        return false;
    }
    // The copy takes over the source's permissions; this makes it executable whatever they were.
    chmod((hostDir + "/Setup").c_str(), 0755);
    return true;
}

namespace {

// Runs body on a Mirl session of its own and commits; false with "cannot record <what>" and the
// first failed result on failure.
bool WriteMirl(const char* what, const std::function<int(mirliSession*)>& body, std::string& error) {
    mirliSession* session = nullptr;
    int result = mirlOpenSession(&session);
    // Each step runs only while the result is still 0, so a body that returns 5 skips the commit,
    // and the error ends in 5. The session is closed either way if one was opened.
    if (result == 0) result = body(session);
    if (result == 0) result = mirlSessionCommit(session);
    if (session != nullptr) mirlCloseSession(session);
    if (result != 0) error = std::string("cannot record ") + what + ": " + std::to_string(result);
    return result == 0;
}

}  // namespace

bool RecordHigherPatch(const std::string& updaterCode, const std::string& patchCode, std::string& error) {
    // Both rows are written in one session, so a failure of either skips the commit. In the second
    // row the updater is payloadID and the patch it updates is payloadIDb.
    return WriteMirl("the higher patch", [&](mirliSession* session) {
        int result = session->store->queryNR("INSERT OR REPLACE INTO torv_payload (payloadID, productFamily, "
                                             "productName, version, signature) VALUES ('%q', '%q', '%q', '%q', '%q')",
                                             updaterCode.c_str(), "Suite", "Suite Fix", "9.0", "");
        if (result != 0) return result;
        return session->store->queryNR("INSERT OR REPLACE INTO torv_payload_constraint (payloadID, payloadIDb, "
                                       "constraintType) VALUES ('%q', '%q', %d)",
                                       updaterCode.c_str(), patchCode.c_str(), 1);
    }, error);
}

// Adds just the link between the two codes, the original first; it makes no payload row for
// either.
bool RecordUpgrade(const std::string& originalCode, const std::string& upgradedCode, std::string& error) {
    return WriteMirl("the upgrade", [&](mirliSession* session) {
        return session->store->queryNR("INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, "
                                       "payloadIDUpgraded) VALUES ('%q', '%q')",
                                       originalCode.c_str(), upgradedCode.c_str());
    }, error);
}

// Appends, so calls for several codes add up: code * with status 3 adds the line "* 3". A second
// call for the same code leaves the earlier line in place.
void SetHostExit(const std::string& root, const std::string& sessionID, const std::string& code, int status) {
    WriteText(SessionFolder(root, sessionID) + "/" + kHostExitCodes, code + " " + std::to_string(status) + "\n",
              true);
}

// Appended like the exit codes; the host takes the path as lying below the session folder.
void SetHostRemoves(const std::string& root, const std::string& sessionID, const std::string& code,
                    const std::string& path) {
    WriteText(SessionFolder(root, sessionID) + "/" + kHostRemove, code + " " + path + "\n", true);
}

// The file's presence is the signal, so it is empty. Nothing here takes it away again.
void MakeHostInstant(const std::string& root, const std::string& sessionID) {
    WriteText(SessionFolder(root, sessionID) + "/" + kHostInstant, "");
}

// Has to be called before the host has recorded its call, as that is when it looks for the file.
void HoldHost(const std::string& root, const std::string& sessionID) {
    WriteText(SessionFolder(root, sessionID) + "/" + kHostHold, "");
}

void ReleaseHost(const std::string& root, const std::string& sessionID) {
    std::remove((SessionFolder(root, sessionID) + "/" + kHostHold).c_str());
}

// Copies the system's sleep under the wanted name, so that a process of that name runs for up to
// 300 seconds. Errors are not thrown: mPid is assigned only once the spawn has succeeded.
RunningApplication::RunningApplication(const std::string& root, const std::string& name) {
    std::string program = root + "/bin/" + name;
    std::error_code failed;
    fs::create_directories(root + "/bin", failed);
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing, failed);
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("300"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) == 0) mPid = pid;
}

void RunningApplication::Quit() {
    // Without this check, kill would take 0 as the caller's whole process group and -1 as every
    // process it may signal.
    if (mPid <= 0) return;
    kill(mPid, SIGKILL);
    // Reaps the child, so that no zombie is left under its name; resetting mPid then makes a
    // second call do nothing.
    waitpid(mPid, nullptr, 0);
    mPid = -1;
}

std::vector<std::string> InstalledIn(const std::string& code) {
    std::vector<std::string> collections;
    mirliSession* session = nullptr;
    // Opens without creating a database. An empty result can therefore mean that none could be
    // opened, that the query failed or that the code is in no collection.
    if (mirlOpenSessionNoCreate(&session) != 0) return collections;
    const char** list = nullptr;
    if (mirlGetPayloadCollections(session, 2, code.c_str(), &list) == 0 && list != nullptr)
        for (const char** entry = list; *entry != nullptr; ++entry) collections.push_back(*entry);
    mirlCloseSession(session);
    return collections;
}

// System V semaphore sets outlive the processes that made them, so deleting the root folder alone
// would leave them in the kernel. The keys are derived from the folder tmp below root, and a name
// that yields no key is skipped.
void RemoveLocks(const std::string& root) {
    for (const std::string& name : {TessalConstants::kSetupLockName, TessalConstants::kBootstrapperLockName,
                                    TessalConstants::kPatchLockName}) {
        int key = -1;
        if (!NamedLockKeyInFolder(root + "/tmp", name, key)) continue;
        // With a count of 0 and no flags, semget only finds an existing set and creates none; it
        // returns a negative value when there is none.
        int id = semget(key, 0, 0);
        if (id >= 0) semctl(id, 0, IPC_RMID);
    }
}

// Each line is a word and, after the first blank, its value: "exit 3" sets the status to 3, while
// "busy" stands alone. A missing record file gives an empty list.
std::vector<HostCall> HostCalls(const std::string& root, const std::string& sessionID) {
    std::vector<HostCall> calls;
    std::ifstream in(SessionFolder(root, sessionID) + "/" + kHostRecord);
    std::string line;
    while (std::getline(in, line)) {
        std::string::size_type blank = line.find(' ');
        std::string word = line.substr(0, blank);
        std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (word == "call") calls.emplace_back();
        // Lines before the first call belong to none and are skipped; back() on an empty vector
        // would be undefined.
        if (calls.empty()) continue;
        HostCall& call = calls.back();
        if (word == "arg") call.args.push_back(rest);
        if (word == "pid") call.pid = std::stoi(rest);
        if (word == "busy") call.busy = true;
        if (word == "cwd") call.cwd = rest;
        if (word == "env") call.environment.push_back(rest);
        if (word == "found") call.found.push_back(rest);
        if (word == "mirl") call.mirl.push_back(rest);
        // A call without this line keeps the status HostCall starts with.
        if (word == "exit") call.exitStatus = std::stoi(rest);
    }
    return calls;
}

}  // namespace hostfixture
