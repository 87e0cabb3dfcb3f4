// Queries and writers over the installed-payload tables: collections and payloads by install
// state, constraints, upgrades, per-collection and per-payload key/value data, one collection or
// payload record and the install state of a payload in a collection.
#pragma once

#include "mirlSession.h"

// Install-state filters: 0 to 3 select that state, 4 every state.
constexpr int kMirlInstallStateAny = 4;
// The state the payload engine counts as installed.
constexpr int kMirlInstallStateInstalled = 2;

// Data domains of payloads and collections.
constexpr int kMirlDomainInstall = 0;        // what the installer host recorded at install time
constexpr int kMirlDomainInstallerData = 5;  // installer data: session ids, sources, install folders

// Constraint type between two payloads, 0 to 2; 1: payloadID patches or upgrades payloadIDb.
typedef int mirlPayloadConstraint;

struct mirlCollection {
    const char* collectionID;
    const char* collectionPayloadID;
    int tsInstalled;
    int tsModified;
};

struct mirlPayload {
    const char* payloadID;
    const char* productFamily;
    const char* productName;
    const char* version;
    const char* signature;
};

int mirlGetCollections(mirliSession* session, const char*** list);
int mirlGetPayloads(mirliSession* session, int installState, const char*** list);
int mirlGetPayloadCollections(mirliSession* session, int installState, const char* payloadID,
                              const char*** list);
int mirlGetPayloadCollectionsAcrossUpgrades(mirliSession* session, int installState,
                                            const char* payloadID, const char*** list);
int mirlGetCollectionPayloads(mirliSession* session, int installState, const char* collectionID,
                              const char*** list);
int mirlGetPayloadConstraint(mirliSession* session, const char* payloadID,
                             mirlPayloadConstraint type, const char*** list);
int mirlGetCollectionDataKeys(mirliSession* session, const char* collectionID, int domain,
                              const char*** list);
int mirlGetCollectionDataKeysAndValues(mirliSession* session, const char* collectionID,
                                       int domain, const char*** list);
int mirlGetPayloadDataKeys(mirliSession* session, const char* payloadID, int domain,
                           const char*** list);
int mirlGetPayloadDataKeysAndValues(mirliSession* session, const char* payloadID, int domain,
                                    const char*** list);
int mirlGetUpgradedPayloadsKeysAndValues(mirliSession* session, const char*** list);

int mirlGetCollectionData(mirliSession* session, const char* collectionID, int domain,
                          const char* key, const char** value);
int mirlGetPayloadData(mirliSession* session, const char* payloadID, int domain, const char* key,
                       const char** value);
int mirlGetInstallState(mirliSession* session, const char* collectionID, const char* payloadID,
                        int* installState);

int mirlGetCollection(mirliSession* session, const char* collectionID, mirlCollection* collection);
int mirlGetPayload(mirliSession* session, const char* payloadID, mirlPayload* payload);

int mirlSetPayloadData(mirliSession* session, const char* payloadID, int domain, const char* key,
                       const char* value);
int mirlSetCollectionData(mirliSession* session, const char* collectionID, int domain,
                          const char* key, const char* value);
int mirlRemovePayloadData(mirliSession* session, const char* payloadID, int domain,
                          const char* key);
int mirlRemovePayloadDomainData(mirliSession* session, const char* payloadID, int domain);
int mirlRemoveCollectionData(mirliSession* session, const char* collectionID, int domain,
                             const char* key);
int mirlRemoveCollectionDomainData(mirliSession* session, const char* collectionID, int domain);
