// Key/value data that products share through the domain-data database (QDX) and its cache,
// addressed by a numeric domain, a sub-domain text and a key.
#pragma once

#include "mirlSession.h"

int qdxGetDomainData(mirliSession* session, int domain, const char* subdomain, const char* key,
                     const char** value);
int qdxGetDomainDataKeys(mirliSession* session, int domain, const char* subdomain,
                         const char*** list);
int qdxGetDomainDataSubdomains(mirliSession* session, int domain, const char*** list);
int qdxSetDomainData(mirliSession* session, int domain, const char* subdomain, const char* key,
                     const char* value);
int qdxRemoveDomainData(mirliSession* session, int domain, const char* subdomain,
                        const char* key);
