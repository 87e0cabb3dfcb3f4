/*
 * Runs the query functions of Mirl, QDX and cache sessions against small databases and compares
 * both result codes and data. The Mirl tests share a fixture that seeds and commits a fixed
 * installation, whose timestamps and states explain the expected lists. Several tests read the
 * file again over a second connection, which sees committed rows only, so they commit or close
 * first. Others remove a table or damage one to see how failed reads are reported.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "PayloadDbTestSupport.h"

using namespace payloaddbtest;

namespace {

using Strings = std::vector<std::string>;

// A Mirl session over a small installation: two collections, four payloads, a patch constraint
// and an upgrade.
class MirlQueriesTest : public RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        mSession = openMirl();
        ASSERT_NE(mSession, nullptr);
        // Links must come after the payloads and collections they name, and the constraint and
        // upgrade after their payloads, or the insert triggers refuse them. P1 is in both
        // collections, with state 2 in C1 and 0 in C2, and P4 is in none. The link times 30, 10,
        // 20 and 5 differ from the insertion order, so a sorted list can be told from an unsorted
        // one.
        const char* seed[] = {
            "INSERT INTO torv_payload VALUES ('P1', 'Fam', 'Product', '1.0', 'sig1')",
            "INSERT INTO torv_payload VALUES ('P2', 'Fam', 'Older', '0.9', 'sig2')",
            "INSERT INTO torv_payload VALUES ('P3', 'Fam', 'Patch', '1.0.1', 'sig3')",
            "INSERT INTO torv_payload VALUES ('P4', 'Fam', 'Lonely', '1', 'sig4')",
            "INSERT INTO torv_collection VALUES ('C1', 'P1', 100, 200)",
            "INSERT INTO torv_collection VALUES ('C2', 'P2', 50, NULL)",
            "INSERT INTO torv_collection_payload VALUES ('C1', 'P1', 2, 30)",
            "INSERT INTO torv_collection_payload VALUES ('C1', 'P3', 2, 10)",
            "INSERT INTO torv_collection_payload VALUES ('C2', 'P2', 1, 20)",
            "INSERT INTO torv_collection_payload VALUES ('C2', 'P1', 0, 5)",
            "INSERT INTO torv_payload_constraint VALUES ('P3', 'P1', 1)",
            "INSERT INTO upgraded_payloads VALUES ('P2', 'P1')",
        };
        for (const char* statement : seed) ASSERT_EQ(mSession->store->queryNR(statement), mirlOK);
        // Committed so that the connections Rows opens on the file can see the seed.
        ASSERT_EQ(mirlSessionCommit(mSession), mirlOK);
    }
    void TearDown() override {
        // Null when the open failed or when a test has already closed the session itself.
        if (mSession) {
            EXPECT_EQ(mirlCloseSession(mSession), mirlOK);
        }
    }

    mirliSession* mSession = nullptr;
};

struct ListCase {
    const char* name;
    // Wraps one list function with its arguments fixed, so that all of them run through the same
    // loop.
    std::function<int(mirliSession*, const char***)> query;
    int result;
    Strings entries;
    // False where the test does not rely on an order; the entries are then sorted before the
    // comparison.
    bool ordered;
};

TEST_F(MirlQueriesTest, ListQueriesFilterAndOrder) {
    // States 0 to 2 select links by installState and 4 takes every state. State 3 is accepted but
    // matches no row and gives 8, while 5, 7 and -1 are refused with 10. With state 4 P1 appears
    // once although two collections hold it, and P4 is absent because it has no link. Across
    // upgrades, P1 also stands for P2, which it replaced: the links are C2 with P1 at 5, C2 with
    // P2 at 20 and C1 with P1 at 30, hence C2, C2, C1.
    const ListCase cases[] = {
        {"collections", [](auto s, auto l) { return mirlGetCollections(s, l); }, 0, {"C2", "C1"}, true},
        {"installed payloads", [](auto s, auto l) { return mirlGetPayloads(s, 2, l); }, 0, {"P3", "P1"}, true},
        {"every payload once", [](auto s, auto l) { return mirlGetPayloads(s, 4, l); }, 0, {"P1", "P2", "P3"}, false},
        {"state 3", [](auto s, auto l) { return mirlGetPayloads(s, 3, l); }, 8, {}, true},
        {"state 5", [](auto s, auto l) { return mirlGetPayloads(s, 5, l); }, 10, {}, true},
        {"state -1", [](auto s, auto l) { return mirlGetPayloads(s, -1, l); }, 10, {}, true},
        {"P1 installed in", [](auto s, auto l) { return mirlGetPayloadCollections(s, 2, "P1", l); }, 0, {"C1"}, true},
        {"P1 in any state", [](auto s, auto l) { return mirlGetPayloadCollections(s, 4, "P1", l); }, 0, {"C2", "C1"}, true},
        {"across upgrades, any", [](auto s, auto l) { return mirlGetPayloadCollectionsAcrossUpgrades(s, 4, "P1", l); }, 0, {"C2", "C2", "C1"}, true},
        {"across upgrades, state 1", [](auto s, auto l) { return mirlGetPayloadCollectionsAcrossUpgrades(s, 1, "P1", l); }, 0, {"C2"}, true},
        {"across upgrades, bad state", [](auto s, auto l) { return mirlGetPayloadCollectionsAcrossUpgrades(s, 7, "P1", l); }, 10, {}, true},
        {"C1 installed", [](auto s, auto l) { return mirlGetCollectionPayloads(s, 2, "C1", l); }, 0, {"P3", "P1"}, true},
        {"C1 any state", [](auto s, auto l) { return mirlGetCollectionPayloads(s, 4, "C1", l); }, 0, {"P1", "P3"}, false},
        {"patches of", [](auto s, auto l) { return mirlGetPayloadConstraint(s, "P3", 1, l); }, 0, {"P1"}, true},
        {"constraint 0", [](auto s, auto l) { return mirlGetPayloadConstraint(s, "P3", 0, l); }, 8, {}, true},
        {"constraint 3", [](auto s, auto l) { return mirlGetPayloadConstraint(s, "P3", 3, l); }, 10, {}, true},
        {"constraint -1", [](auto s, auto l) { return mirlGetPayloadConstraint(s, "P3", -1, l); }, 10, {}, true},
        {"upgrades", [](auto s, auto l) { return mirlGetUpgradedPayloadsKeysAndValues(s, l); }, 0, {"P2", "P1"}, true},
    };
    for (const ListCase& c : cases) {
        // Starts as null, which ListEntries reads as empty, so a refused call that leaves it alone
        // also compares equal to no entries.
        const char** list = nullptr;
        EXPECT_EQ(c.query(mSession, &list), c.result) << c.name;
        Strings entries = ListEntries(list);
        if (!c.ordered) std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.entries) << c.name;
        if (c.result == mirlErrNotFound) {
            // Compares the pointer: a search without a match hands out the shared empty list, not
            // null, so callers can walk it without a check.
            EXPECT_EQ(list, MirliDataStore::emptyList()) << c.name;
        }
    }
}

TEST_F(MirlQueriesTest, PayloadAndCollectionDataRoundTrip) {
    const char* value = nullptr;
    const char** list = nullptr;
    EXPECT_EQ(mirlGetPayloadData(mSession, "P1", 5, "INSTALLDIR", &value), mirlErrNotFound);
    EXPECT_EQ(value, nullptr);

    EXPECT_EQ(mirlSetPayloadData(mSession, "P1", 5, "INSTALLDIR", "/first"), mirlOK);
    // Payload, domain and key together identify a value, so the second write replaces the first,
    // while the same key in domain 0 below is a separate value.
    EXPECT_EQ(mirlSetPayloadData(mSession, "P1", 5, "INSTALLDIR", "/second"), mirlOK);
    EXPECT_EQ(mirlSetPayloadData(mSession, "P1", 5, "mediaPath", "/media"), mirlOK);
    EXPECT_EQ(mirlSetPayloadData(mSession, "P1", 0, "INSTALLDIR", "/domain0"), mirlOK);
    EXPECT_EQ(mirlGetPayloadData(mSession, "P1", 5, "INSTALLDIR", &value), mirlOK);
    EXPECT_STREQ(value, "/second");
    EXPECT_EQ(mirlGetPayloadDataKeysAndValues(mSession, "P1", 5, &list), mirlOK);
    Strings pairs = ListEntries(list);
    // Keys and values alternate in one flat list: two keys with their values make 4 entries.
    EXPECT_EQ(pairs.size(), 4u);
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), "/second"), pairs.end());
    EXPECT_EQ(mirlGetPayloadDataKeys(mSession, "P1", 0, &list), mirlOK);
    EXPECT_EQ(ListEntries(list), Strings{"INSTALLDIR"});

    // Setting a null value removes the key; it does not store an SQL NULL.
    EXPECT_EQ(mirlSetPayloadData(mSession, "P1", 5, "INSTALLDIR", nullptr), mirlOK);
    EXPECT_EQ(mirlGetPayloadData(mSession, "P1", 5, "INSTALLDIR", &value), mirlErrNotFound);
    // Removing a key that does not exist counts as success.
    EXPECT_EQ(mirlRemovePayloadData(mSession, "P1", 5, "never-there"), mirlOK);
    // Takes the remaining mediaPath of domain 5 along; the value in domain 0 must survive, which
    // the read two lines down checks.
    EXPECT_EQ(mirlRemovePayloadDomainData(mSession, "P1", 5), mirlOK);
    EXPECT_EQ(mirlGetPayloadDataKeys(mSession, "P1", 5, &list), mirlErrNotFound);
    EXPECT_EQ(mirlGetPayloadData(mSession, "P1", 0, "INSTALLDIR", &value), mirlOK);

    // Written directly, because the set function treats null as a removal and so cannot store an
    // SQL NULL.
    ASSERT_EQ(mSession->store->queryNR(
                  "INSERT INTO payload_data VALUES ('P1', 7, 'nothing', NULL)"), mirlOK);
    EXPECT_EQ(mirlGetPayloadData(mSession, "P1", 7, "nothing", &value), mirlOK);
    EXPECT_STREQ(value, "") << "a stored NULL reads as the empty text";

    EXPECT_EQ(mirlSetCollectionData(mSession, "C1", 5, "sessionID", "S-1"), mirlOK);
    EXPECT_EQ(mirlSetCollectionData(mSession, "C1", 5, "other", "o"), mirlOK);
    EXPECT_EQ(mirlGetCollectionData(mSession, "C1", 5, "sessionID", &value), mirlOK);
    EXPECT_STREQ(value, "S-1");
    EXPECT_EQ(mirlGetCollectionDataKeysAndValues(mSession, "C1", 5, &list), mirlOK);
    pairs = ListEntries(list);
    EXPECT_EQ(pairs.size(), 4u);
    EXPECT_EQ(mirlRemoveCollectionData(mSession, "C1", 5, "other"), mirlOK);
    EXPECT_EQ(mirlGetCollectionDataKeys(mSession, "C1", 5, &list), mirlOK);
    EXPECT_EQ(ListEntries(list), Strings{"sessionID"});
    EXPECT_EQ(mirlSetCollectionData(mSession, "C1", 5, "sessionID", nullptr), mirlOK);
    EXPECT_EQ(mirlGetCollectionData(mSession, "C1", 5, "sessionID", &value), mirlErrNotFound);
    EXPECT_EQ(mirlSetCollectionData(mSession, "C1", 6, "k", "v"), mirlOK);
    EXPECT_EQ(mirlRemoveCollectionDomainData(mSession, "C1", 6), mirlOK);
    EXPECT_EQ(mirlGetCollectionDataKeys(mSession, "C1", 6, &list), mirlErrNotFound);

    EXPECT_EQ(mirlSessionCommit(mSession), mirlOK);
    // Reads the backup, not the main file, while the session is still open: the commit alone must
    // have brought it up to date.
    EXPECT_EQ(Rows(backupFile(), "SELECT payloadID, domain, key, value FROM payload_data ORDER BY domain"),
              (Strings{"P1|0|INSTALLDIR|/domain0", "P1|7|nothing|<null>"}));
}

TEST_F(MirlQueriesTest, TriggersRefuseBadRowsAndCascadeDeletes) {
    const int before = static_cast<int>(Rows(mirlFile(), "SELECT * FROM payload_data").size());
    // Each of these three inserts names an ID that does not exist, so a BEFORE INSERT trigger
    // aborts it.
    EXPECT_EQ(mirlSetPayloadData(mSession, "unknown", 5, "k", "v"), mirlErrConstraint);
    EXPECT_EQ(mirlSetCollectionData(mSession, "unknown", 5, "k", "v"), mirlErrConstraint);
    EXPECT_EQ(mSession->store->queryNR(
                  "INSERT INTO torv_collection_payload VALUES ('C1', '%q', 0, 1)", "unknown"),
              mirlErrConstraint);
    // The collection's delete trigger first deletes its links, and their own trigger refuses
    // because both are in state 2.
    EXPECT_EQ(mSession->store->queryNR("DELETE FROM torv_collection WHERE collectionID = '%q'", "C1"),
              mirlErrConstraint) << "C1 still holds installed payloads";
    // The refused statements undid only themselves; the transaction can still be committed, and
    // both links of C1 are still there.
    EXPECT_EQ(mirlSessionCommit(mSession), mirlOK);
    EXPECT_EQ(static_cast<int>(Rows(mirlFile(), "SELECT * FROM payload_data").size()), before);
    EXPECT_EQ(Rows(mirlFile(), "SELECT count(*) FROM torv_collection_payload WHERE collectionID = 'C1'"),
              Strings{"2"});

    // Deleting an uninstalled payload takes its links, constraints, data and upgrades along.
    ASSERT_EQ(mirlSetPayloadData(mSession, "P3", 5, "k", "v"), mirlOK);
    // State 0 for every link, without which the deletes below would be refused like the one above.
    ASSERT_EQ(mSession->store->queryNR("UPDATE torv_collection_payload SET installState = 0"), mirlOK);
    ASSERT_EQ(mSession->store->queryNR("DELETE FROM torv_payload WHERE payloadID = '%q'", "P3"), mirlOK);
    // Removes the upgrade row from P2 to P1. C2 still names P2 as its collectionPayloadID, so this
    // works only while foreign keys are not enforced: ON DELETE RESTRICT would refuse it.
    ASSERT_EQ(mSession->store->queryNR("DELETE FROM torv_payload WHERE payloadID = '%q'", "P2"), mirlOK);
    ASSERT_EQ(mirlSessionCommit(mSession), mirlOK);
    for (const char* sql : {"SELECT * FROM torv_collection_payload WHERE payloadID IN ('P2', 'P3')",
                            "SELECT * FROM torv_payload_constraint",
                            "SELECT * FROM payload_data WHERE payloadID = 'P3'",
                            "SELECT * FROM upgraded_payloads"})
        EXPECT_EQ(Rows(mirlFile(), sql), Strings{}) << sql;

    // Allowed now, because the one link C1 has left, to P1, is in state 0.
    ASSERT_EQ(mSession->store->queryNR("DELETE FROM torv_collection WHERE collectionID = '%q'", "C1"), mirlOK);
    EXPECT_EQ(Rows(mirlFile(), "SELECT count(*) FROM torv_payload"), Strings{"2"})
        << "payloads outlive their collection";
}

TEST_F(MirlQueriesTest, HostileTextRoundTripsUnchanged) {
    // Would end the literal and run a second statement if the quote were not doubled.
    const char* hostile = "O'Brien'); DROP TABLE torv_payload; --";
    // Holds format directives as well as quotes: an argument's text must not be read as a format
    // again.
    const char* quotes = "''\"%d%q'";
    ASSERT_EQ(mSession->store->queryNR(
                  "INSERT INTO torv_payload VALUES ('%q', 'F', 'N', '1', 'S')", hostile), mirlOK);
    // The same text serves as ID, key and value, so each place where it enters the SQL is tested.
    // The payload inserted above has to exist, or the trigger would refuse the row.
    EXPECT_EQ(mirlSetPayloadData(mSession, hostile, 5, hostile, hostile), mirlOK);
    EXPECT_EQ(mirlSetPayloadData(mSession, "P1", 5, quotes, quotes), mirlOK);
    EXPECT_EQ(mirlSessionCommit(mSession), mirlOK);

    const char* value = nullptr;
    EXPECT_EQ(mirlGetPayloadData(mSession, hostile, 5, hostile, &value), mirlOK);
    EXPECT_STREQ(value, hostile);
    EXPECT_EQ(mirlGetPayloadData(mSession, "P1", 5, quotes, &value), mirlOK);
    EXPECT_STREQ(value, quotes);
    mirlPayload payload = {};
    EXPECT_EQ(mirlGetPayload(mSession, hostile, &payload), mirlOK);
    EXPECT_STREQ(payload.payloadID, hostile);
    // The ID cut off after the name must match nothing; a hit would mean that the text had been
    // split.
    EXPECT_EQ(mirlGetPayloadData(mSession, "O'Brien", 5, hostile, &value), mirlErrNotFound);
    // All 8 tables of the Mirl layout are still there, and the payload count is the 4 seeded rows
    // plus the hostile one.
    EXPECT_EQ(Rows(mirlFile(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              Strings{"8"});
    EXPECT_EQ(Rows(mirlFile(), "SELECT count(*) FROM torv_payload"), Strings{"5"});
}

TEST_F(MirlQueriesTest, RecordsAndInstallStates) {
    mirlCollection collection = {};
    EXPECT_EQ(mirlGetCollection(mSession, "C1", &collection), mirlOK);
    EXPECT_STREQ(collection.collectionID, "C1");
    EXPECT_STREQ(collection.collectionPayloadID, "P1");
    EXPECT_EQ(collection.tsInstalled, 100);
    EXPECT_EQ(collection.tsModified, 200);
    EXPECT_EQ(mirlGetCollection(mSession, "C2", &collection), mirlOK);
    EXPECT_EQ(collection.tsModified, 0) << "NULL reads as 0";
    // Filled with marks to show that a search without a match does not write to the caller's
    // record.
    mirlCollection untouched = {"keep", "keep", 7, 7};
    EXPECT_EQ(mirlGetCollection(mSession, "C9", &untouched), mirlErrNotFound);
    EXPECT_STREQ(untouched.collectionID, "keep");

    mirlPayload payload = {};
    EXPECT_EQ(mirlGetPayload(mSession, "P3", &payload), mirlOK);
    EXPECT_STREQ(payload.payloadID, "P3");
    EXPECT_STREQ(payload.productFamily, "Fam");
    EXPECT_STREQ(payload.productName, "Patch");
    EXPECT_STREQ(payload.version, "1.0.1");
    EXPECT_STREQ(payload.signature, "sig3");
    EXPECT_EQ(mirlGetPayload(mSession, "P9", &payload), mirlErrNotFound);

    int state = -1;
    EXPECT_EQ(mirlGetInstallState(mSession, "C1", "P1", &state), mirlOK);
    EXPECT_EQ(state, 2);
    // Set to -1 to show that the call writes 0 even when there is no link. A link in state 0 reads
    // the same, so the caller has to look at the result code to tell them apart.
    state = -1;
    EXPECT_EQ(mirlGetInstallState(mSession, "C2", "P3", &state), mirlErrNotFound);
    EXPECT_EQ(state, 0);

    // A session without a store gets an error of its own instead of a null pointer being followed.
    mirliSession storeless = {nullptr, 0};
    EXPECT_EQ(mirlGetPayload(&storeless, "P1", &payload), mirlErrNoStore);
    EXPECT_EQ(mirlGetCollection(&storeless, "C1", &collection), mirlErrNoStore);
}

// A read that finds nothing is an answer; one that fails otherwise means the file cannot be read,
// and the session keeps the first such result for its caller to see.
TEST_F(MirlQueriesTest, SessionKeepsItsFirstFailedReadButNotWhatFoundNothing) {
    const char* value = nullptr;
    const char** list = nullptr;
    mirlPayload payload = {};
    // One value, one list and one record that do not exist: none of the three may count as a read
    // failure.
    EXPECT_EQ(mirlGetPayloadData(mSession, "P1", 5, "missing", &value), mirlErrNotFound);
    EXPECT_EQ(mirlGetPayloadCollections(mSession, 2, "P9", &list), mirlErrNotFound);
    EXPECT_EQ(mirlGetPayload(mSession, "P9", &payload), mirlErrNotFound);
    EXPECT_EQ(mirliSessionReadFailure(mSession), mirlOK);
    // Closed before the file is altered from outside. The pointer is cleared so that TearDown does
    // not close the session twice.
    ASSERT_EQ(mirlCloseSession(mSession), mirlOK);
    mSession = nullptr;

    // Two kinds of damage: dropped tables make the statement itself fail with mirlErrDatabase,
    // while the damaged table still has its schema and fails on reading with mirlErrIO.
    // torv_payload stays intact for the read that must work later.
    ExecSql(mirlFile(), "DROP TABLE payload_data; DROP TABLE torv_collection;");
    DamageTableRoot(mirlFile(), "torv_collection_payload");
    struct Case {
        const char* name;
        std::function<int(mirliSession*)> read;
        int result;
    } cases[] = {
        {"a value of a table that is gone",
         [&](mirliSession* s) { return mirlGetPayloadData(s, "P1", 5, "INSTALLDIR", &value); }, mirlErrDatabase},
        {"a list of a damaged table", [&](mirliSession* s) { return mirlGetPayloadCollections(s, 2, "P1", &list); },
         mirlErrIO},
        {"a record of a table that is gone",
         [&](mirliSession* s) {
             mirlCollection collection = {};
             return mirlGetCollection(s, "C1", &collection);
         },
         mirlErrDatabase},
    };
    for (const Case& c : cases) {
        // A new session for each case, since the first failure sticks to the session that met it.
        mirliSession* session = openMirl();
        ASSERT_NE(session, nullptr) << c.name;
        EXPECT_EQ(mirliSessionReadFailure(session), mirlOK) << c.name << ": the open reads nothing of the damage";
        EXPECT_EQ(c.read(session), c.result) << c.name;
        EXPECT_EQ(mirliSessionReadFailure(session), c.result) << c.name;
        // A later read that works, or fails otherwise, leaves the first failure in place.
        EXPECT_EQ(mirlGetPayload(session, "P1", &payload), mirlOK) << c.name;
        // Fails with mirlErrIO in every case. In the two cases that began with mirlErrDatabase
        // this is a different code, so they show that the first result is kept and not the last.
        EXPECT_EQ(mirlGetPayloadCollections(session, 2, "P1", &list), mirlErrIO) << c.name;
        EXPECT_EQ(mirliSessionReadFailure(session), c.result) << c.name;
        mirlCloseSession(session);
    }
}

TEST_F(MirlQueriesTest, MissingArgumentsAreRefusedBeforeAnySql) {
    const char** list = nullptr;
    const char* value = nullptr;
    // Left uninitialised on purpose of the check alone: the one call that gets it is refused for
    // its null ID.
    mirlCollection collection;
    // The calls run in the order written while the array is filled, so the index in a failure
    // message counts down this list from 0. A null value for a set function is not among them,
    // because that is a valid removal.
    const int results[] = {
        mirlGetCollections(nullptr, &list),
        mirlGetCollections(mSession, nullptr),
        mirlGetPayloads(mSession, 2, nullptr),
        mirlGetPayloadCollections(mSession, 2, nullptr, &list),
        mirlGetPayloadCollectionsAcrossUpgrades(mSession, 2, nullptr, &list),
        mirlGetCollectionPayloads(mSession, 2, nullptr, &list),
        mirlGetPayloadConstraint(mSession, nullptr, 1, &list),
        mirlGetCollectionDataKeys(mSession, nullptr, 5, &list),
        mirlGetCollectionDataKeysAndValues(mSession, "C1", 5, nullptr),
        mirlGetPayloadDataKeys(mSession, nullptr, 5, &list),
        mirlGetPayloadDataKeysAndValues(nullptr, "P1", 5, &list),
        mirlGetUpgradedPayloadsKeysAndValues(mSession, nullptr),
        mirlGetCollectionData(mSession, "C1", 5, nullptr, &value),
        mirlGetPayloadData(mSession, "P1", 5, "k", nullptr),
        mirlGetInstallState(mSession, "C1", "P1", nullptr),
        mirlGetCollection(mSession, nullptr, &collection),
        mirlGetPayload(mSession, "P1", nullptr),
        mirlSetPayloadData(mSession, "P1", 5, nullptr, "v"),
        mirlSetCollectionData(nullptr, "C1", 5, "k", "v"),
        mirlRemovePayloadData(mSession, nullptr, 5, "k"),
        mirlRemovePayloadDomainData(mSession, nullptr, 5),
        mirlRemoveCollectionData(mSession, "C1", 5, nullptr),
        mirlRemoveCollectionDomainData(nullptr, "C1", 5),
        qdxGetDomainData(mSession, 1, "s", nullptr, &value),
        qdxGetDomainDataKeys(mSession, 1, nullptr, &list),
        qdxGetDomainDataSubdomains(nullptr, 1, &list),
        qdxSetDomainData(mSession, 1, nullptr, "k", "v"),
        qdxRemoveDomainData(mSession, 1, "s", nullptr),
    };
    for (size_t i = 0; i < sizeof results / sizeof *results; ++i)
        EXPECT_EQ(results[i], mirlErrBadArgument) << "call " << i;
}

class QdxDomainDataTest : public RootTest {};

TEST_F(QdxDomainDataTest, ValuesAreKeyedByDomainSubdomainAndKey) {
    mirliSession* qdx = nullptr;
    ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
    // Both sessions are open at the same time, each on its own file, so neither may disturb the
    // other.
    mirliSession* cache = nullptr;
    ASSERT_EQ(qdxOpenCacheSession(&cache), mirlOK);
    EXPECT_EQ(cache->kind, 2);

    // The same steps run on both files, which share the domain_data layout.
    for (mirliSession* session : {qdx, cache}) {
        const char* value = nullptr;
        const char** list = nullptr;
        EXPECT_EQ(qdxGetDomainData(session, 1, "{P}", "ZNQConfigPath", &value), mirlErrNotFound);
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(qdxGetDomainDataKeys(session, 1, "{P}", &list), mirlErrNotFound);
        EXPECT_EQ(list, MirliDataStore::emptyList());
        EXPECT_EQ(qdxGetDomainDataSubdomains(session, 1, &list), mirlErrNotFound);

        // Six writes leave five rows, because the second replaces "/one" by "/two". Domain 10
        // repeats the subdomain and key of domain 1 and must stay apart from it.
        EXPECT_EQ(qdxSetDomainData(session, 1, "{P}", "ZNQConfigPath", "/one"), mirlOK);
        EXPECT_EQ(qdxSetDomainData(session, 1, "{P}", "ZNQConfigPath", "/two"), mirlOK);
        EXPECT_EQ(qdxSetDomainData(session, 1, "{P}", "other", "x"), mirlOK);
        EXPECT_EQ(qdxSetDomainData(session, 1, "{Q}", "k", "y"), mirlOK);
        EXPECT_EQ(qdxSetDomainData(session, 10, "{P}", "ZNQConfigPath", "/ten"), mirlOK);
        EXPECT_EQ(qdxSetDomainData(session, 1, "O'Brien'); --", "k'", "v'"), mirlOK);

        EXPECT_EQ(qdxGetDomainData(session, 1, "{P}", "ZNQConfigPath", &value), mirlOK);
        EXPECT_STREQ(value, "/two");
        EXPECT_EQ(qdxGetDomainData(session, 10, "{P}", "ZNQConfigPath", &value), mirlOK);
        EXPECT_STREQ(value, "/ten");
        EXPECT_EQ(qdxGetDomainData(session, 1, "O'Brien'); --", "k'", &value), mirlOK);
        EXPECT_STREQ(value, "v'");
        EXPECT_EQ(qdxGetDomainDataKeys(session, 1, "{P}", &list), mirlOK);
        Strings keys = ListEntries(list);
        // The order is not relied on, so the test sorts by bytes, which puts upper case before
        // lower case and the brace last.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (Strings{"ZNQConfigPath", "other"}));
        EXPECT_EQ(qdxGetDomainDataSubdomains(session, 1, &list), mirlOK);
        Strings subdomains = ListEntries(list);
        std::sort(subdomains.begin(), subdomains.end());
        // {P} has two keys in domain 1 but is listed once.
        EXPECT_EQ(subdomains, (Strings{"O'Brien'); --", "{P}", "{Q}"}));

        // Takes the fifth row away again, which leaves the 4 rows counted in the cache file at the
        // end.
        EXPECT_EQ(qdxSetDomainData(session, 1, "{P}", "other", nullptr), mirlOK);
        EXPECT_EQ(qdxRemoveDomainData(session, 1, "{P}", "never-there"), mirlOK);
        EXPECT_EQ(qdxGetDomainData(session, 1, "{P}", "other", &value), mirlErrNotFound);
    }
    EXPECT_EQ(qdxCloseSession(cache), mirlOK);

    // The QDX layout has no signature column, so the payload record cannot be read there.
    mirlPayload payload;
    EXPECT_EQ(mirlGetPayload(qdx, "{P}", &payload), mirlErrDatabase);
    const char** list = nullptr;
    // QDX files have no upgraded_payloads table either, so this is a database error and not an
    // empty result.
    EXPECT_EQ(mirlGetUpgradedPayloadsKeysAndValues(qdx, &list), mirlErrDatabase);
    EXPECT_EQ(qdxCloseSession(qdx), mirlOK);
    // Sorted by value, "/ten" comes before "/two", so domain 10 is first. "/one" has left no row
    // behind.
    EXPECT_EQ(Rows(qdxFile(), "SELECT domain, value FROM domain_data WHERE key = 'ZNQConfigPath' ORDER BY value"),
              (Strings{"10|/ten", "1|/two"}));
    EXPECT_EQ(Rows(cacheFile(), "SELECT count(*) FROM domain_data"), Strings{"4"});
}

}  // namespace
