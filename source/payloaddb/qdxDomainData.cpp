/*
 * Reads, lists, stores and deletes rows of the domain_data table by domain, subdomain and key.
 * Null texts and result pointers are refused before the session is looked at; a nonzero code from
 * mirliSessionUsable is returned as it is, and only then does the session's store get a query. The
 * %q in the queries is SQLite's text format, which doubles single quotes: O'Brien goes in as
 * O''Brien and cannot end the literal early.
 */
#include "qdxDomainData.h"

int qdxGetDomainData(mirliSession* session, int domain, const char* subdomain, const char* key,
                     const char** value) {
    if (subdomain == nullptr || key == nullptr || value == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->querySingle(
        value, "SELECT value FROM domain_data WHERE domain = %d AND subdomain = '%q' AND key = '%q'",
        domain, subdomain, key);
}

int qdxGetDomainDataKeys(mirliSession* session, int domain, const char* subdomain,
                         const char*** list) {
    if (subdomain == nullptr || list == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryList(
        list, "SELECT key FROM domain_data WHERE domain = %d AND subdomain = '%q'", domain,
        subdomain);
}

int qdxGetDomainDataSubdomains(mirliSession* session, int domain, const char*** list) {
    if (list == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    // A subdomain has a row for each of its keys, so DISTINCT keeps it from being listed
    // repeatedly.
    return session->store->queryList(
        list, "SELECT DISTINCT subdomain FROM domain_data WHERE domain = %d", domain);
}

int qdxSetDomainData(mirliSession* session, int domain, const char* subdomain, const char* key,
                     const char* value) {
    // Removal makes its own checks of the other arguments. An empty text is not null and is
    // stored.
    if (value == nullptr) return qdxRemoveDomainData(session, domain, subdomain, key);
    if (subdomain == nullptr || key == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    // REPLACE overwrites only a row that collides on a primary key or unique index of the table.
    return session->store->queryNR(
        "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) VALUES (%d, '%q', '%q', '%q')",
        domain, subdomain, key, value);
}

int qdxRemoveDomainData(mirliSession* session, int domain, const char* subdomain,
                        const char* key) {
    if (subdomain == nullptr || key == nullptr) return mirlErrBadArgument;
    if (int r = mirliSessionUsable(session)) return r;
    return session->store->queryNR(
        "DELETE FROM domain_data WHERE domain = %d AND subdomain = '%q' AND key = '%q'", domain,
        subdomain, key);
}
