/*
 * Holds the SQL that builds three kinds of database and upgrades one of them. Each statement is a
 * separate constant, each schema version is a null-terminated array of statements in running
 * order, and each kind of database has a null-terminated array of its versions. Several constants
 * are shared between kinds, so editing one changes every schema that lists it. The triggers check
 * references and clean up dependent rows themselves, which works even when SQLite's foreign key
 * enforcement is off.
 */
#include "mirlSchemas.h"

// Each text below is stored by SQLite as written (the CREATE texts land in sqlite_master),
// so they must not be reflowed or reformatted.

namespace {

// The value column is TEXT, so the version numbers inserted as 1 are stored and read back as '1'.
const char kStatement01[] =
    "CREATE TABLE qdx_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );";
const char kStatement02[] =
    "CREATE TABLE torv_payload ( payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, PRIMARY KEY (payloadID) );";
const char kStatement03[] =
    "CREATE TABLE torv_collection ( collectionID TEXT NOT NULL, collectionPayloadID TEXT NOT NULL REFERENCES torv_payload (payloadID) ON DELETE RESTRICT, tsInstalled INT, tsModified INT, PRIMARY KEY (collectionID) );";
// The key allows one row per payload in a collection, and a row added without a state starts at 0,
// the only state in which kStatement17 lets it be deleted.
const char kStatement04[] =
    "CREATE TABLE torv_collection_payload ( collectionID TEXT NOT NULL REFERENCES torv_collection (collectionID) ON DELETE CASCADE, payloadID TEXT NOT NULL REFERENCES torv_payload (payloadID) ON DELETE RESTRICT, installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, PRIMARY KEY (collectionID, payloadID) );";
// Unlike payloadID, payloadIDb has no REFERENCES clause, so a constraint may name a payload that
// is not in torv_payload. The type is part of the key, so one pair can carry several types.
const char kStatement05[] =
    "CREATE TABLE torv_payload_constraint ( payloadID TEXT NOT NULL REFERENCES torv_payload (payloadID) ON DELETE CASCADE, payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, PRIMARY KEY (payloadID, payloadIDb, constraintType) );";
const char kStatement06[] =
    "CREATE TABLE collection_data ( collectionID TEXT NOT NULL REFERENCES torv_collection (collectionID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (collectionID, domain, key) );";
const char kStatement07[] =
    "CREATE TABLE payload_data ( payloadID TEXT NOT NULL REFERENCES torv_payload (payloadID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key) );";
// With payloadIDOriginal as the key, a payload has at most one replacement, while many payloads
// may share the same one.
const char kStatement08[] =
    "CREATE TABLE upgraded_payloads ( payloadIDOriginal TEXT NOT NULL REFERENCES torv_payload (payloadID), payloadIDUpgraded TEXT NOT NULL REFERENCES torv_payload (payloadID), PRIMARY KEY (payloadIDOriginal) );";
// Removes dependent rows before the payload goes. Deleting the torv_collection_payload rows fires
// kStatement17, so the whole delete is aborted while the payload has a non-zero state in some
// collection.
const char kStatement09[] =
    "CREATE TRIGGER ctd_torv_payload BEFORE DELETE ON torv_payload FOR EACH ROW BEGIN DELETE FROM torv_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM torv_payload_constraint WHERE payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDOriginal = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = OLD.payloadID; END;";
// The inner SELECT yields NULL when the ID has no row, and only then is RAISE evaluated. The other
// "is invalid" triggers work the same way.
const char kStatement10[] =
    "CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM torv_collection WHERE collectionID = NEW.collectionID) IS NULL; END;";
const char kStatement11[] =
    "CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM torv_collection WHERE collectionID = NEW.collectionID) IS NULL; END;";
const char kStatement12[] =
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END;";
const char kStatement13[] =
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END;";
// As with payloads, the link rows go first, so kStatement17 blocks removing a collection that
// still has a payload in a non-zero state.
const char kStatement14[] =
    "CREATE TRIGGER ctd_torv_collection BEFORE DELETE ON torv_collection FOR EACH ROW BEGIN DELETE FROM torv_collection_payload WHERE collectionID = OLD.collectionID; DELETE FROM collection_data WHERE collectionID = OLD.collectionID; END;";
const char kStatement15[] =
    "CREATE TRIGGER cti_torv_collection_payload BEFORE INSERT ON torv_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_torv_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM torv_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'cti_torv_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END;";
const char kStatement16[] =
    "CREATE TRIGGER ctu_torv_collection_payload BEFORE UPDATE ON torv_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_torv_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM torv_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'ctu_torv_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END;";
// A row in state 2, for example, must first be updated to 0; deleting it directly aborts and
// undoes the statement.
const char kStatement17[] =
    "CREATE TRIGGER ctd_torv_collection_payload BEFORE DELETE ON torv_collection_payload FOR EACH ROW WHEN OLD.installState != 0 BEGIN SELECT RAISE(ABORT, 'ctd_torv_collection_payload: Payload must be marked as uninstalled before removing'); END;";
const char kStatement18[] =
    "CREATE TRIGGER cti_torv_payload_constraint BEFORE INSERT ON torv_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_torv_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END;";
const char kStatement19[] =
    "CREATE TRIGGER ctu_torv_payload_constraint BEFORE UPDATE ON torv_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_torv_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END;";
const char kStatement20[] =
    "INSERT INTO qdx_meta (key, value) VALUES ('schema_version', 1);";
const char kStatement21[] =
    "INSERT INTO qdx_meta (key, value) VALUES ('schema_compatibility_version', 1);";
// Changes schema_version only, so schema_compatibility_version stays at 1 after the upgrade.
const char kStatement22[] =
    "UPDATE qdx_meta SET value = 2 WHERE key = 'schema_version';";
// Shortens upgrade chains by pointing a row at its target's own target: with A to B and B to C,
// the first becomes A to C. Rows whose target was not itself replaced are left out by the WHERE
// clause, which also keeps the subquery from yielding NULL for the NOT NULL column.
const char kStatement23[] =
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);";
// Redirects a new row whose target has already been replaced: if B to C exists, inserting A to B
// stores A to C. The inner UPDATE also fires kStatement25, which can follow one more link.
const char kStatement24[] =
    "CREATE TRIGGER insert_upgraded_payloads AFTER INSERT ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END;";
// Applies the same redirect after an update. Its own UPDATE fires it again only if SQLite's
// recursive_triggers setting is on.
const char kStatement25[] =
    "CREATE TRIGGER update_upgraded_payloads AFTER UPDATE ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END;";
// The variant of torv_payload without a signature column, used by gQdxSchema_v1 in place of
// kStatement02.
const char kStatement26[] =
    "CREATE TABLE torv_payload ( payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT NOT NULL, version TEXT NOT NULL, PRIMARY KEY (payloadID) );";
const char kStatement27[] =
    "CREATE TABLE domain_data ( domain TEXT NOT NULL, subDomain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (domain, subDomain, key) );";
// Same trigger name as kStatement09 but without the upgraded_payloads deletes, since gQdxSchema_v1
// does not create that table and a delete naming it would fail.
const char kStatement28[] =
    "CREATE TRIGGER ctd_torv_payload BEFORE DELETE ON torv_payload FOR EACH ROW BEGIN DELETE FROM torv_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM torv_payload_constraint WHERE payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; END;";
// Also deletes payloads left in no collection. The links must go first, because the LEFT JOIN
// finds orphans by their missing link: when C1 is deleted, a payload also in C2 stays and one held
// only by C1 goes.
const char kStatement29[] =
    "CREATE TRIGGER ctd_torv_collection BEFORE DELETE ON torv_collection FOR EACH ROW BEGIN DELETE FROM torv_collection_payload WHERE collectionID = OLD.collectionID;  DELETE FROM torv_payload WHERE payloadID IN ( SELECT p.payloadID FROM torv_payload p LEFT JOIN torv_collection_payload pc ON (p.payloadID = pc.payloadID) WHERE pc.payloadID IS NULL); DELETE FROM collection_data WHERE collectionID = OLD.collectionID; END;";

}  // namespace

// Order matters: a trigger can only be created once its table exists, and the version rows need
// qdx_meta.
const char* const gMirlSchema_v1[] = {
    kStatement01,
    kStatement02,
    kStatement03,
    kStatement04,
    kStatement05,
    kStatement06,
    kStatement07,
    kStatement08,
    kStatement09,
    kStatement10,
    kStatement11,
    kStatement12,
    kStatement13,
    kStatement14,
    kStatement15,
    kStatement16,
    kStatement17,
    kStatement18,
    kStatement19,
    kStatement20,
    kStatement21,
    nullptr};

// Runs on top of version 1. Each pass of kStatement23 at least doubles the links a row spans, so
// ten passes flatten chains of up to 1024 links. The triggers come last and deal with later
// changes. The version is raised first, so a partial run would leave a store that claims version
// 2.
const char* const gMirlSchema_v2[] = {
    kStatement22,
    kStatement23,
    kStatement23,
    kStatement23,
    kStatement23,
    kStatement23,
    kStatement23,
    kStatement23,
    kStatement23,
    kStatement23,
    kStatement23,
    kStatement24,
    kStatement25,
    nullptr};

// Uses the variants kStatement26, 28 and 29, and has domain_data where gMirlSchema_v1 has
// upgraded_payloads.
const char* const gQdxSchema_v1[] = {
    kStatement01,
    kStatement26,
    kStatement03,
    kStatement04,
    kStatement05,
    kStatement06,
    kStatement07,
    kStatement27,
    kStatement28,
    kStatement10,
    kStatement11,
    kStatement12,
    kStatement13,
    kStatement29,
    kStatement15,
    kStatement16,
    kStatement17,
    kStatement18,
    kStatement19,
    kStatement20,
    kStatement21,
    nullptr};

// Needs only the version table and domain_data, so no triggers are involved.
const char* const gHbSchema_v1[] = {
    kStatement01,
    kStatement27,
    kStatement20,
    kStatement21,
    nullptr};

// Position follows version: index 0 creates version 1 and index 1 raises it to 2, so a new version
// belongs just before the nullptr.
const char* const* const gMirlSchemas[] = {gMirlSchema_v1, gMirlSchema_v2, nullptr};
const char* const* const gQdxSchemas[] = {gQdxSchema_v1, nullptr};
const char* const* const gHbSchemas[] = {gHbSchema_v1, nullptr};
