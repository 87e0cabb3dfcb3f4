// The tables and triggers each kind of database file must hold, with the text SQLite keeps for
// them (the statement without its closing semicolon). The installer host shares these files, so
// the texts are compared character for character.
#pragma once

namespace payloaddbtest {

// One row of an expected schema. The pointers refer to string literals and to the constants below,
// which live as long as the program, so nothing has to be freed. The constants and arrays are
// const at namespace scope and so have internal linkage: several source files can include this
// header without clashing definitions.
struct SchemaObject {
    const char* type;
    const char* name;
    const char* sql;
};

// Listed in all three arrays below; it is the one table that Mirl, QDX and cache files have in
// common.
constexpr const char kSql01[] =
    "CREATE TABLE qdx_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) )";
// The Mirl form of the table, with a signature column; kSql26 is the QDX form without it. Both
// carry the same name, so a statement that reads signature works on one kind of file and fails on
// the other.
constexpr const char kSql02[] =
    "CREATE TABLE torv_payload ( payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, PRIMARY KEY (payloadID) )";
// SQLite acts on REFERENCES clauses only on a connection that has foreign keys switched on, and no
// trigger here checks collectionPayloadID. With them off, a collection can go on naming a payload
// that has been deleted.
constexpr const char kSql03[] =
    "CREATE TABLE torv_collection ( collectionID TEXT NOT NULL, collectionPayloadID TEXT NOT NULL REFERENCES torv_payload (payloadID) ON DELETE RESTRICT, tsInstalled INT, tsModified INT, PRIMARY KEY (collectionID) )";
// The two-column key allows a payload in several collections but only once in each. The default
// installState 0 is also the only state in which kSql17 lets a row be deleted.
constexpr const char kSql04[] =
    "CREATE TABLE torv_collection_payload ( collectionID TEXT NOT NULL REFERENCES torv_collection (collectionID) ON DELETE CASCADE, payloadID TEXT NOT NULL REFERENCES torv_payload (payloadID) ON DELETE RESTRICT, installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, PRIMARY KEY (collectionID, payloadID) )";
// payloadIDb has no REFERENCES clause and the triggers check payloadID alone, so a constraint can
// name a payload that this file does not hold.
constexpr const char kSql05[] =
    "CREATE TABLE torv_payload_constraint ( payloadID TEXT NOT NULL REFERENCES torv_payload (payloadID) ON DELETE CASCADE, payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, PRIMARY KEY (payloadID, payloadIDb, constraintType) )";
// domain is TEXT, so a number stored there is kept as its digits: 10 becomes '10' and sorts before
// '7'. value may be NULL, unlike the key columns.
constexpr const char kSql06[] =
    "CREATE TABLE collection_data ( collectionID TEXT NOT NULL REFERENCES torv_collection (collectionID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (collectionID, domain, key) )";
constexpr const char kSql07[] =
    "CREATE TABLE payload_data ( payloadID TEXT NOT NULL REFERENCES torv_payload (payloadID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key) )";
// With payloadIDOriginal alone as the key, a payload has at most one upgrade, while several
// payloads may share the same payloadIDUpgraded.
constexpr const char kSql08[] =
    "CREATE TABLE upgraded_payloads ( payloadIDOriginal TEXT NOT NULL REFERENCES torv_payload (payloadID), payloadIDUpgraded TEXT NOT NULL REFERENCES torv_payload (payloadID), PRIMARY KEY (payloadIDOriginal) )";
// Deleting the links fires kSql17, so the whole DELETE is undone while the payload has an
// installState other than 0 in any collection. Upgrade rows go in both roles, whether the payload
// was the original or the upgraded one.
constexpr const char kSql09[] =
    "CREATE TRIGGER ctd_torv_payload BEFORE DELETE ON torv_payload FOR EACH ROW BEGIN DELETE FROM torv_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM torv_payload_constraint WHERE payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDOriginal = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = OLD.payloadID; END";
// The subquery is NULL when no collection has the new ID; only then does the WHERE let RAISE run.
// ABORT undoes the failing statement but leaves the transaction open. For a known ID the SELECT
// yields no row and the insert goes on.
constexpr const char kSql10[] =
    "CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM torv_collection WHERE collectionID = NEW.collectionID) IS NULL; END";
// Fires on an update of any column, so changing just the value also needs the collection to exist.
constexpr const char kSql11[] =
    "CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM torv_collection WHERE collectionID = NEW.collectionID) IS NULL; END";
constexpr const char kSql12[] =
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END";
constexpr const char kSql13[] =
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END";
// One link with an installState other than 0 makes kSql17 stop the delete, and the collection then
// keeps all its rows. The payloads themselves stay, unlike in kSql29.
constexpr const char kSql14[] =
    "CREATE TRIGGER ctd_torv_collection BEFORE DELETE ON torv_collection FOR EACH ROW BEGIN DELETE FROM torv_collection_payload WHERE collectionID = OLD.collectionID; DELETE FROM collection_data WHERE collectionID = OLD.collectionID; END";
// The collection is checked first, so a row in which both IDs are unknown is refused with the
// collection's message.
constexpr const char kSql15[] =
    "CREATE TRIGGER cti_torv_collection_payload BEFORE INSERT ON torv_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_torv_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM torv_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'cti_torv_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END";
constexpr const char kSql16[] =
    "CREATE TRIGGER ctu_torv_collection_payload BEFORE UPDATE ON torv_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_torv_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM torv_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'ctu_torv_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END";
// Also guards the links that kSql09, kSql14, kSql28 and kSql29 delete, because a delete made by a
// trigger fires triggers too. Set installState to 0 before deleting a payload or a collection.
constexpr const char kSql17[] =
    "CREATE TRIGGER ctd_torv_collection_payload BEFORE DELETE ON torv_collection_payload FOR EACH ROW WHEN OLD.installState != 0 BEGIN SELECT RAISE(ABORT, 'ctd_torv_collection_payload: Payload must be marked as uninstalled before removing'); END";
constexpr const char kSql18[] =
    "CREATE TRIGGER cti_torv_payload_constraint BEFORE INSERT ON torv_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_torv_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END";
constexpr const char kSql19[] =
    "CREATE TRIGGER ctu_torv_payload_constraint BEFORE UPDATE ON torv_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_torv_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM torv_payload WHERE payloadID = NEW.payloadID) IS NULL; END";
// Shortens upgrade chains. With B to C stored, inserting A to B finds B among the originals and
// rewrites the new row to A to C.
constexpr const char kSql24[] =
    "CREATE TRIGGER insert_upgraded_payloads AFTER INSERT ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END";
// The UPDATE made by kSql24 fires this one, which follows the chain one step further: with B to C
// and C to D stored, inserting A to B gives A to C first and then A to D.
constexpr const char kSql25[] =
    "CREATE TRIGGER update_upgraded_payloads AFTER UPDATE ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END";
constexpr const char kSql26[] =
    "CREATE TABLE torv_payload ( payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT NOT NULL, version TEXT NOT NULL, PRIMARY KEY (payloadID) )";
constexpr const char kSql27[] =
    "CREATE TABLE domain_data ( domain TEXT NOT NULL, subDomain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (domain, subDomain, key) )";
// The QDX form of kSql09. It leaves out upgraded_payloads because QDX files have no such table,
// and a trigger that names a missing table makes the DELETE fail.
constexpr const char kSql28[] =
    "CREATE TRIGGER ctd_torv_payload BEFORE DELETE ON torv_payload FOR EACH ROW BEGIN DELETE FROM torv_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM torv_payload_constraint WHERE payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; END";
// Also removes the payloads that no collection holds any more. The links must go first, or the
// LEFT JOIN would still find them: if X holds A and B and Y holds A, deleting X unlinks both, A is
// still held by Y, and only B is deleted. The two spaces before the second DELETE belong to the
// compared text.
constexpr const char kSql29[] =
    "CREATE TRIGGER ctd_torv_collection BEFORE DELETE ON torv_collection FOR EACH ROW BEGIN DELETE FROM torv_collection_payload WHERE collectionID = OLD.collectionID;  DELETE FROM torv_payload WHERE payloadID IN ( SELECT p.payloadID FROM torv_payload p LEFT JOIN torv_collection_payload pc ON (p.payloadID = pc.payloadID) WHERE pc.payloadID IS NULL); DELETE FROM collection_data WHERE collectionID = OLD.collectionID; END";

// Sorted by name, with tables and triggers mixed; a new entry has to keep that order. Of the 21
// objects 8 are tables, the number the query tests count in sqlite_master.
const SchemaObject kMirlObjects[] = {
    {"table", "collection_data", kSql06},
    {"trigger", "ctd_torv_collection", kSql14},
    {"trigger", "ctd_torv_collection_payload", kSql17},
    {"trigger", "ctd_torv_payload", kSql09},
    {"trigger", "cti_collection_data", kSql10},
    {"trigger", "cti_payload_data", kSql12},
    {"trigger", "cti_torv_collection_payload", kSql15},
    {"trigger", "cti_torv_payload_constraint", kSql18},
    {"trigger", "ctu_collection_data", kSql11},
    {"trigger", "ctu_payload_data", kSql13},
    {"trigger", "ctu_torv_collection_payload", kSql16},
    {"trigger", "ctu_torv_payload_constraint", kSql19},
    {"trigger", "insert_upgraded_payloads", kSql24},
    {"table", "payload_data", kSql07},
    {"table", "qdx_meta", kSql01},
    {"table", "torv_collection", kSql03},
    {"table", "torv_collection_payload", kSql04},
    {"table", "torv_payload", kSql02},
    {"table", "torv_payload_constraint", kSql05},
    {"trigger", "update_upgraded_payloads", kSql25},
    {"table", "upgraded_payloads", kSql08},
};

// Differs from the Mirl list in four ways: domain_data is added, upgraded_payloads and its two
// triggers are missing, torv_payload has no signature, and both the payload and the collection
// delete triggers have their own text.
const SchemaObject kQdxObjects[] = {
    {"table", "collection_data", kSql06},
    {"trigger", "ctd_torv_collection", kSql29},
    {"trigger", "ctd_torv_collection_payload", kSql17},
    {"trigger", "ctd_torv_payload", kSql28},
    {"trigger", "cti_collection_data", kSql10},
    {"trigger", "cti_payload_data", kSql12},
    {"trigger", "cti_torv_collection_payload", kSql15},
    {"trigger", "cti_torv_payload_constraint", kSql18},
    {"trigger", "ctu_collection_data", kSql11},
    {"trigger", "ctu_payload_data", kSql13},
    {"trigger", "ctu_torv_collection_payload", kSql16},
    {"trigger", "ctu_torv_payload_constraint", kSql19},
    {"table", "domain_data", kSql27},
    {"table", "payload_data", kSql07},
    {"table", "qdx_meta", kSql01},
    {"table", "torv_collection", kSql03},
    {"table", "torv_collection_payload", kSql04},
    {"table", "torv_payload", kSql26},
    {"table", "torv_payload_constraint", kSql05},
};

// A cache file has the same domain_data as a QDX file, so the same domain queries work on both.
const SchemaObject kCacheObjects[] = {
    {"table", "domain_data", kSql27},
    {"table", "qdx_meta", kSql01},
};

}  // namespace payloaddbtest
