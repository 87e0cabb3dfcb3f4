/*
 * Reads and writes collection and payload rows by turning caller arguments into SQLite statements
 * that run through the session's store. The public functions reject null IDs, keys and output
 * pointers, then ask mirliSessionUsable and hand its non-zero code back unchanged. From there
 * lists go through queryList, single values through querySingle, changes through queryNR, and
 * whole records through RecordQuery. Arguments are checked before the session, so a bad argument
 * is reported even if the session is unusable too. Text goes in as '%q', which doubles apostrophes
 * so that an ID cannot end its SQL literal early.
 */
#include "mirlQueries.h"

#include <cstring>

namespace {

// Accepts 0 to 4, so 4 passes while -1 and 5 fail. The getters must still branch on
// kMirlInstallStateAny afterwards, because as an ordinary value it would only match rows whose
// installState is 4.
bool ValidState(int state) { return state >= 0 && state <= kMirlInstallStateAny; }

// Runs a record query with sqlite3_get_table; on success rows[columns .. 2*columns-1] are the
// first row's columns, copied into the session's pool (an SQL NULL as "").
template <typename... Args>
int RecordQuery(mirliSession* session, int columns, const char** copies, const char* format,
                Args... args) {
    MirliDataStore* store = session->store;
    char* sql = mirliFormat(format, args...);
    if (sql == nullptr) return mirlErrNoMemory;
    // The statement text is already allocated at this point, so this exit has to free it. It also
    // returns without passing through noteRead.
    if (store->status != mirlOK) {
        sqlite3_free(sql);
        return mirlErrNotFound;
    }
    char** table = nullptr;
    int rows = 0;
    int found = 0;
    char* message = nullptr;
    int rc = sqlite3_get_table(store->db, sql, &table, &rows, &found, &message);
    sqlite3_free(sql);
    // The message is dropped unread because rc alone decides the result; sqlite3_free accepts the
    // null left when there was no error.
    sqlite3_free(message);
    int result = mirlOK;
    if (rc != SQLITE_OK) {
        result = mirliSQLiteErrorMap(rc);
    } else if (rows == 0) {
        // The empty result is tested before the column count because sqlite3_get_table reports
        // zero columns when no row comes back. In the other order a missing record would turn into
        // mirlErrDatabase.
        result = mirlErrNotFound;
    } else if (found != columns) {
        // A SELECT that does not match columns stops here, before the loop could index cells with
        // the wrong row width.
        result = mirlErrDatabase;
    } else {
        // The table is one flat array with the column names first. With columns = 4, cells 0 to 3
        // are names and 4 to 7 the first row, so column 2 comes from table[6]. Later rows are
        // ignored, and the first failed copy ends the loop.
        for (int column = 0; column < columns && result == mirlOK; ++column) {
            const char* text = table[columns + column] ? table[columns + column] : "";
            // The copy is needed because sqlite3_free_table releases the cells before the caller
            // sees them.
            copies[column] = store->pool.copy(text, std::strlen(text));
            if (copies[column] == nullptr) result = mirlErrNoMemory;
        }
    }
    // Runs whether the query failed, found nothing or succeeded; a null table is accepted.
    sqlite3_free_table(table);
    return store->noteRead(result);
}

}  // namespace

// Collections come in ascending tsInstalled order; SQLite sorts NULL timestamps ahead of numbers.
int mirlGetCollections(mirliSession* session, const char*** list) {
    if (list == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryList(list, "SELECT collectionID FROM torv_collection ORDER BY tsInstalled");
}

// A payload has one row for each collection that holds it, so DISTINCT is what keeps a payload
// shared by two collections from being listed twice.
int mirlGetPayloads(mirliSession* session, int installState, const char*** list) {
    if (list == nullptr || !ValidState(installState)) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    if (installState == kMirlInstallStateAny)
        return session->store->queryList(
            list, "SELECT DISTINCT payloadID FROM torv_collection_payload ORDER BY tsInstalled");
    return session->store->queryList(
        list,
        "SELECT DISTINCT payloadID FROM torv_collection_payload WHERE installState = %d ORDER BY tsInstalled",
        installState);
}

// The table's primary key pairs collectionID with payloadID, so a collection appears at most once
// for the given payload.
int mirlGetPayloadCollections(mirliSession* session, int installState, const char* payloadID,
                              const char*** list) {
    if (list == nullptr || payloadID == nullptr || !ValidState(installState))
        return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    if (installState == kMirlInstallStateAny)
        return session->store->queryList(
            list,
            "SELECT collectionID FROM torv_collection_payload WHERE payloadID = '%q' ORDER BY tsInstalled",
            payloadID);
    return session->store->queryList(
        list,
        "SELECT collectionID FROM torv_collection_payload WHERE payloadID = '%q' AND installState = %d ORDER BY tsInstalled",
        payloadID, installState);
}

// Also finds collections that hold a payload which payloadID replaced. With an upgraded_payloads
// row A to B, asking for B returns the collections of both A and B, and a collection holding both
// is listed twice. The lookup follows one link only, so an older payload is found only if its row
// names payloadID directly.
int mirlGetPayloadCollectionsAcrossUpgrades(mirliSession* session, int installState,
                                            const char* payloadID, const char*** list) {
    if (list == nullptr || payloadID == nullptr || !ValidState(installState))
        return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    if (installState == kMirlInstallStateAny)
        return session->store->queryList(
            list,
            "SELECT collectionID FROM torv_collection_payload WHERE payloadID = '%q' OR payloadID IN (SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q') ORDER BY tsInstalled",
            payloadID, payloadID);
    // The brackets around the OR are needed because AND binds tighter in SQL; without them the
    // state filter would apply only to the replaced payloads and not to payloadID itself.
    return session->store->queryList(
        list,
        "SELECT collectionID FROM torv_collection_payload WHERE (payloadID = '%q'  OR payloadID IN (SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q')) AND installState = %d ORDER BY tsInstalled",
        payloadID, payloadID, installState);
}

// Only the query for a concrete state sorts by tsInstalled. The one for all states has no ORDER
// BY, so callers must not rely on its order.
int mirlGetCollectionPayloads(mirliSession* session, int installState, const char* collectionID,
                              const char*** list) {
    if (list == nullptr || collectionID == nullptr || !ValidState(installState))
        return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    if (installState == kMirlInstallStateAny)
        return session->store->queryList(
            list, "SELECT payloadID FROM torv_collection_payload WHERE collectionID = '%q'",
            collectionID);
    return session->store->queryList(
        list,
        "SELECT payloadID FROM torv_collection_payload WHERE collectionID = '%q' AND installState = %d ORDER BY tsInstalled",
        collectionID, installState);
}

// The lookup runs in one direction, from payloadID to payloadIDb. With type 1 it lists what
// payloadID patches or upgrades, not what patches or upgrades payloadID.
int mirlGetPayloadConstraint(mirliSession* session, const char* payloadID,
                             mirlPayloadConstraint type, const char*** list) {
    if (list == nullptr || payloadID == nullptr || type < 0 || type > 2) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryList(
        list,
        "SELECT payloadIDb FROM torv_payload_constraint WHERE payloadID = '%q' AND constraintType = %d",
        payloadID, static_cast<int>(type));
}

// The domain column is TEXT while the filter is an integer literal. SQLite converts the literal to
// text for the comparison, so domain 5 matches the stored '5'. The other domain filters here rely
// on the same conversion.
int mirlGetCollectionDataKeys(mirliSession* session, const char* collectionID, int domain,
                              const char*** list) {
    if (list == nullptr || collectionID == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryList(
        list, "SELECT key FROM collection_data WHERE collectionID = '%q' AND domain = %d",
        collectionID, domain);
}

// Selects two columns per row, key before value. The value column allows NULL, unlike key.
int mirlGetCollectionDataKeysAndValues(mirliSession* session, const char* collectionID,
                                       int domain, const char*** list) {
    if (list == nullptr || collectionID == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryList(
        list, "SELECT key,value FROM collection_data WHERE collectionID = '%q' AND domain = %d",
        collectionID, domain);
}

// The domain is not range-checked; one without rows simply matches nothing.
int mirlGetPayloadDataKeys(mirliSession* session, const char* payloadID, int domain,
                           const char*** list) {
    if (list == nullptr || payloadID == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryList(
        list, "SELECT key FROM payload_data WHERE payloadID = '%q' AND domain = %d", payloadID,
        domain);
}

int mirlGetPayloadDataKeysAndValues(mirliSession* session, const char* payloadID, int domain,
                                    const char*** list) {
    if (list == nullptr || payloadID == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryList(
        list, "SELECT key,value FROM payload_data WHERE payloadID = '%q' AND domain = %d",
        payloadID, domain);
}

// Reads the whole upgrade table without a filter, the replaced payload first and its replacement
// second.
int mirlGetUpgradedPayloadsKeysAndValues(mirliSession* session, const char*** list) {
    if (list == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryList(
        list, "SELECT payloadIDOriginal,payloadIDUpgraded FROM upgraded_payloads");
}

// Collection, domain and key together form the table's primary key, so at most one row can match.
int mirlGetCollectionData(mirliSession* session, const char* collectionID, int domain,
                          const char* key, const char** value) {
    if (value == nullptr || collectionID == nullptr || key == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->querySingle(
        value,
        "SELECT value FROM collection_data WHERE collectionID = '%q' AND domain = %d AND key = '%q'",
        collectionID, domain, key);
}

int mirlGetPayloadData(mirliSession* session, const char* payloadID, int domain, const char* key,
                       const char** value) {
    if (value == nullptr || payloadID == nullptr || key == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->querySingle(
        value,
        "SELECT value FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = '%q'",
        payloadID, domain, key);
}

// The state is read as text and converted to a number. On a failed query *installState becomes 0,
// which is also a real state, so callers must check the return code before using it. The early
// exits leave *installState untouched.
int mirlGetInstallState(mirliSession* session, const char* collectionID, const char* payloadID,
                        int* installState) {
    if (installState == nullptr || collectionID == nullptr || payloadID == nullptr)
        return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    const char* value = nullptr;
    int result = session->store->querySingle(
        &value,
        "SELECT installState FROM torv_collection_payload WHERE collectionID = '%q' AND payloadID = '%q'",
        collectionID, payloadID);
    *installState = result == mirlOK ? mirliLeadingNumber(value) : 0;
    return result;
}

// Fills the caller's struct only after the whole record was read, so a failure leaves its old
// contents in place. The strings belong to the session's pool and must not be freed by the caller.
int mirlGetCollection(mirliSession* session, const char* collectionID, mirlCollection* collection) {
    if (collectionID == nullptr || collection == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    const char* columns[4] = {};
    int result = RecordQuery(
        session, 4, columns,
        "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM torv_collection WHERE collectionID = '%q'",
        collectionID);
    if (result != mirlOK) return result;
    // The indexes follow the order of the SELECT list, so a change to one needs the same change to
    // the other and to the count of 4.
    collection->collectionID = columns[0];
    collection->collectionPayloadID = columns[1];
    collection->tsInstalled = mirliLeadingNumber(columns[2]);
    collection->tsModified = mirliLeadingNumber(columns[3]);
    return mirlOK;
}

// Works like mirlGetCollection, with five text columns. The signature column exists in the
// torv_payload of gMirlSchema_v1 but not in that of gQdxSchema_v1, so the query needs a store with
// the former layout.
int mirlGetPayload(mirliSession* session, const char* payloadID, mirlPayload* payload) {
    if (payloadID == nullptr || payload == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    const char* columns[5] = {};
    int result = RecordQuery(
        session, 5, columns,
        "SELECT payloadID, productFamily, productName, version, signature FROM torv_payload WHERE payloadID = '%q'",
        payloadID);
    if (result != mirlOK) return result;
    payload->payloadID = columns[0];
    payload->productFamily = columns[1];
    payload->productName = columns[2];
    payload->version = columns[3];
    payload->signature = columns[4];
    return mirlOK;
}

// A null value means removal, and the remove function then does its own argument checks. An empty
// string is not null and is stored as a value.
int mirlSetPayloadData(mirliSession* session, const char* payloadID, int domain, const char* key,
                       const char* value) {
    if (value == nullptr) return mirlRemovePayloadData(session, payloadID, domain, key);
    if (payloadID == nullptr || key == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    // The primary key covers payloadID, domain and key, so OR REPLACE overwrites an existing value
    // instead of failing. The cti_payload_data trigger aborts the insert if payloadID is not in
    // torv_payload.
    return session->store->queryNR(
        "INSERT OR REPLACE INTO payload_data (payloadID, domain, key, value) VALUES ('%q', %d, '%q', '%q')",
        payloadID, domain, key, value);
}

// Follows the same rules as mirlSetPayloadData; here cti_collection_data requires the collection
// to exist before data can be attached to it.
int mirlSetCollectionData(mirliSession* session, const char* collectionID, int domain,
                          const char* key, const char* value) {
    if (value == nullptr) return mirlRemoveCollectionData(session, collectionID, domain, key);
    if (collectionID == nullptr || key == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryNR(
        "INSERT OR REPLACE INTO collection_data (collectionID, domain, key, value) VALUES ('%q', %d, '%q', '%q')",
        collectionID, domain, key, value);
}

// To SQLite, a DELETE that matches no row is a success, so the statement itself does not reveal
// whether the key was there.
int mirlRemovePayloadData(mirliSession* session, const char* payloadID, int domain,
                          const char* key) {
    if (payloadID == nullptr || key == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryNR(
        "DELETE FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = '%q'",
        payloadID, domain, key);
}

// Drops all keys of one domain in a single statement and leaves the payload's other domains alone.
int mirlRemovePayloadDomainData(mirliSession* session, const char* payloadID, int domain) {
    if (payloadID == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryNR(
        "DELETE FROM payload_data WHERE payloadID = '%q' AND domain = %d", payloadID, domain);
}

int mirlRemoveCollectionData(mirliSession* session, const char* collectionID, int domain,
                             const char* key) {
    if (collectionID == nullptr || key == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryNR(
        "DELETE FROM collection_data WHERE collectionID = '%q' AND domain = %d AND key = '%q'",
        collectionID, domain, key);
}

// Deletes one domain's rows only; the collection row itself stays.
int mirlRemoveCollectionDomainData(mirliSession* session, const char* collectionID, int domain) {
    if (collectionID == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryNR(
        "DELETE FROM collection_data WHERE collectionID = '%q' AND domain = %d", collectionID,
        domain);
}
