// Fixtures for the payload-engine tests: a machine of its own under a temporary QUARNIX_ROOT
// (installed-payload and domain-data databases written through the payload database library)
// and a patch folder with proxy files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace enginetest {

// The fields of one proxy file as the patch folder or an installation source holds it.
struct ProxyFields {
    std::string code;
    std::string productName = "Fix";
    std::string version = "1.0.1";
    std::string family = "Fam";
    std::string satisfies = "Prod";
    std::string parentCode;
    std::string parentName = "Suite";
    std::vector<std::string> upgrades;
    std::vector<std::pair<std::string, std::string> > processes;  // name, blocking
};

std::string ProxyXml(const ProxyFields& fields);

// The databases of the machine under root. Every call opens a session, writes and closes it.
class Machine {
public:
    explicit Machine(const std::string& root);

    const std::string& Root() const { return mRoot; }

    void AddPayload(const std::string& code, const std::string& product = "Prod");
    // Records code in collection with the install state (2: installed); the collection and the
    // payload are recorded when missing.
    void Install(const std::string& collection, const std::string& code, int state = 2, int tsInstalled = 1);
    // payload patches or upgrades payloadIDb (constraint type 1).
    void AddPatchConstraint(const std::string& payload, const std::string& payloadIDb);
    void AddUpgrade(const std::string& original, const std::string& upgraded);
    void SetPayloadData(const std::string& code, int domain, const std::string& key, const std::string& value);
    void SetPayloadDataNull(const std::string& code, int domain, const std::string& key);
    void SetCollectionData(const std::string& collection, int domain, const std::string& key,
                           const std::string& value);
    // QDX: the configuration path a product records (domain 1, key "ZNQConfigPath").
    void SetSharedConfigPath(const std::string& code, const std::string& path);
    // Runs one statement on a fresh Mirl session and commits it.
    void MirlStatement(const std::string& statement);

private:
    std::string mRoot;
};

// A patch folder: root/extensions/<folder>/<folder>.proxy.xml for every patch added.
class PatchFolder {
public:
    explicit PatchFolder(const std::string& path);
    const std::string& Path() const { return mPath; }
    void AddPatch(const std::string& folder, const ProxyFields& fields);
    void AddFile(const std::string& relative, const std::string& contents);
    void SetSetupXml(const std::string& contents);

private:
    std::string mPath;
};

// setup.xml naming a driver and optional hidden codes.
std::string SetupXml(const std::string& driverCode, const std::vector<std::string>& criticalCodes,
                     const std::vector<std::pair<std::string, std::string> >& optionalDisplay);

}  // namespace enginetest
