/*
 * Builds the input of the engine tests: rows in the Mirl and QDX databases of a test's own root,
 * and folders of proxy and setup XML. A Machine has to be constructed first, since that selects
 * the root its sessions use. Its Mirl writes go through WithMirl, which commits and closes before
 * returning, so the engine and later calls find finished data. PatchFolder puts the text made by
 * ProxyXml, or any other contents, on disk. A database call that fails throws and thereby fails
 * the test.
 */
#include "EngineFixtures.h"

#include <sstream>
#include <stdexcept>

#include "mirl.h"

namespace enginetest {

namespace {

// Throwing keeps a half-arranged database from being mistaken for a valid case. It also works
// inside the lambdas and helpers, where an ASSERT would only leave the current function.
void Check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string(what) + " failed with " + std::to_string(rc));
}

// Gives body a session of its own and commits after it. Callers run AddPayload before and not
// inside body, so two sessions are never open at once.
template <typename Body> void WithMirl(Body body) {
    mirliSession* session = nullptr;
    Check(mirlOpenSession(&session), "mirlOpenSession");
    body(session);
    Check(mirlSessionCommit(session), "mirlSessionCommit");
    mirlCloseSession(session);
}

}  // namespace

// The fields are inserted as they are, without XML escaping, so a value must not contain
// characters such as an ampersand or a less-than sign.
std::string ProxyXml(const ProxyFields& fields) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PayloadInfo>\n  <InstallerProperties>\n"
        << "    <Property name=\"OrvexCode\">" << fields.code << "</Property>\n"
        << "    <Property name=\"ProductVersion\">" << fields.version << "</Property>\n"
        << "    <Property name=\"ProductName\">" << fields.productName << "</Property>\n"
        << "  </InstallerProperties>\n"
        << "  <Satisfies><ProductInfo><Family>" << fields.family << "</Family><ProductName>" << fields.satisfies
        << "</ProductName></ProductInfo></Satisfies>\n";
    // Only a patch has a parent. With an empty parentCode the element is left out and the proxy
    // describes a product, as for the installed product in the relocation tests.
    if (!fields.parentCode.empty())
        xml << "  <Extends type=\"patch\"><ParentProductInfo><OrvexCode>" << fields.parentCode
            << "</OrvexCode><ProductName>" << fields.parentName << "</ProductName></ParentProductInfo></Extends>\n";
    for (const std::string& code : fields.upgrades) xml << "  <Upgrades>" << code << "</Upgrades>\n";
    xml << "  <InstallDestinationMetadata><TotalSize>1000</TotalSize></InstallDestinationMetadata>\n";
    // Without processes the whole element is omitted, rather than written empty.
    if (!fields.processes.empty()) {
        xml << "  <ConflictingProcesses><OSX>\n";
        for (const auto& process : fields.processes)
            xml << "    <Process blocking=\"" << process.second << "\">" << process.first << "</Process>\n";
        xml << "  </OSX></ConflictingProcesses>\n";
    }
    xml << "</PayloadInfo>\n";
    return xml.str();
}

Machine::Machine(const std::string& root) : mRoot(root) { testsupport::UseRoot(root); }

// An existing row is kept, so the product given first for a code stays when Install or another
// method adds the same code again. In SQLite formatting %q doubles single quotes but does not add
// the surrounding ones, which is why the statements write them.
void Machine::AddPayload(const std::string& code, const std::string& product) {
    WithMirl([&](mirliSession* session) {
        Check(session->store->queryNR("INSERT OR IGNORE INTO torv_payload (payloadID, productFamily, productName, "
                                      "version, signature) VALUES ('%q', '%q', '%q', '%q', '%q')",
                                      code.c_str(), "Fam", product.c_str(), "1.0", "sig"),
              "insert payload");
    });
}

void Machine::Install(const std::string& collection, const std::string& code, int state, int tsInstalled) {
    AddPayload(code);
    WithMirl([&](mirliSession* session) {
        // Ignored when the collection exists, so its collectionPayloadID stays the first payload
        // installed: after kBase and then kFix in c1, it is still kBase.
        Check(session->store->queryNR("INSERT OR IGNORE INTO torv_collection (collectionID, collectionPayloadID, "
                                      "tsInstalled, tsModified) VALUES ('%q', '%q', %d, %d)",
                                      collection.c_str(), code.c_str(), tsInstalled, tsInstalled),
              "insert collection");
        // Replaces, unlike the two inserts before it, so installing the same code in the same
        // collection again updates its state and time.
        Check(session->store->queryNR("INSERT OR REPLACE INTO torv_collection_payload (collectionID, payloadID, "
                                      "installState, tsInstalled) VALUES ('%q', '%q', %d, %d)",
                                      collection.c_str(), code.c_str(), state, tsInstalled),
              "insert collection payload");
    });
}

// Only payload gets a payload row. payloadIDb may be unknown to the database, which lets a test
// refer to a base that was never recorded.
void Machine::AddPatchConstraint(const std::string& payload, const std::string& payloadIDb) {
    AddPayload(payload);
    WithMirl([&](mirliSession* session) {
        Check(session->store->queryNR("INSERT OR IGNORE INTO torv_payload_constraint (payloadID, payloadIDb, "
                                      "constraintType) VALUES ('%q', '%q', %d)",
                                      payload.c_str(), payloadIDb.c_str(), 1),
              "insert constraint");
    });
}

// Both ends are recorded as payloads but neither is installed. A test that needs the original on
// the machine calls Install for it.
void Machine::AddUpgrade(const std::string& original, const std::string& upgraded) {
    AddPayload(original);
    AddPayload(upgraded);
    WithMirl([&](mirliSession* session) {
        Check(session->store->queryNR("INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) "
                                      "VALUES ('%q', '%q')",
                                      original.c_str(), upgraded.c_str()),
              "insert upgrade");
    });
}

void Machine::SetPayloadData(const std::string& code, int domain, const std::string& key, const std::string& value) {
    AddPayload(code);
    WithMirl([&](mirliSession* session) {
        Check(mirlSetPayloadData(session, code.c_str(), domain, key.c_str(), value.c_str()), "mirlSetPayloadData");
    });
}

// Goes through SQL because a std::string cannot express NULL. The row exists with no value, which
// differs from a key that was never set.
void Machine::SetPayloadDataNull(const std::string& code, int domain, const std::string& key) {
    AddPayload(code);
    WithMirl([&](mirliSession* session) {
        Check(session->store->queryNR("INSERT OR REPLACE INTO payload_data (payloadID, domain, key, value) "
                                      "VALUES ('%q', %d, '%q', NULL)",
                                      code.c_str(), domain, key.c_str()),
              "insert NULL payload data");
    });
}

// Creates no collection row, in contrast to the payload setters, which add a missing payload
// first.
void Machine::SetCollectionData(const std::string& collection, int domain, const std::string& key,
                                const std::string& value) {
    WithMirl([&](mirliSession* session) {
        Check(mirlSetCollectionData(session, collection.c_str(), domain, key.c_str(), value.c_str()),
              "mirlSetCollectionData");
    });
}

// Writes to QDX, so WithMirl does not serve here. There is no commit step, and the result of
// closing is checked instead. No payload is added to Mirl, so the code may be one that Mirl does
// not know.
void Machine::SetSharedConfigPath(const std::string& code, const std::string& path) {
    mirliSession* session = nullptr;
    Check(qdxOpenSession(&session), "qdxOpenSession");
    Check(qdxSetDomainData(session, 1, code.c_str(), "ZNQConfigPath", path.c_str()), "qdxSetDomainData");
    Check(qdxCloseSession(session), "qdxCloseSession");
}

// queryNR takes its first argument as a format, so a literal percent sign in the statement has to
// be doubled. The statement also serves as the error text.
void Machine::MirlStatement(const std::string& statement) {
    WithMirl([&](mirliSession* session) { Check(session->store->queryNR(statement.c_str()), statement.c_str()); });
}

PatchFolder::PatchFolder(const std::string& path) : mPath(path) { testsupport::MakeDirs(path); }

// The folder name is used twice: Fix becomes extensions/Fix/Fix.proxy.xml.
void PatchFolder::AddPatch(const std::string& folder, const ProxyFields& fields) {
    AddFile("extensions/" + folder + "/" + folder + ".proxy.xml", ProxyXml(fields));
}

// The joined path contains at least one slash, so rfind finds one. For
// payloads/Suite/Suite.proxy.xml the folders up to payloads/Suite are made before the file is
// written.
void PatchFolder::AddFile(const std::string& relative, const std::string& contents) {
    std::string path = mPath + "/" + relative;
    testsupport::MakeDirs(path.substr(0, path.rfind('/')));
    testsupport::WriteFile(path, contents);
}

void PatchFolder::SetSetupXml(const std::string& contents) { AddFile("setup.xml", contents); }

// The Driver element is left out for an empty code, while Critical and Optional are written even
// when they have no entries. Each optional pair holds the code first and its display value second.
std::string SetupXml(const std::string& driverCode, const std::vector<std::string>& criticalCodes,
                     const std::vector<std::pair<std::string, std::string> >& optionalDisplay) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PayloadInfo>\n";
    if (!driverCode.empty()) xml << "  <Driver><OrvexCode>" << driverCode << "</OrvexCode></Driver>\n";
    xml << "  <Critical>";
    for (const std::string& code : criticalCodes) xml << "<OrvexCode>" << code << "</OrvexCode>";
    xml << "</Critical>\n  <Optional>";
    for (const auto& entry : optionalDisplay)
        xml << "<OrvexCode display=\"" << entry.second << "\">" << entry.first << "</OrvexCode>";
    xml << "</Optional>\n</PayloadInfo>\n";
    return xml.str();
}

}  // namespace enginetest
