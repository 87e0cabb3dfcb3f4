// The payload database library in one include: result codes, sessions, Mirl queries and
// writers, QDX domain data.
#pragma once

#include "MirliDataStore.h"
#include "mirlQueries.h"
#include "mirlResult.h"
#include "mirlSession.h"
#include "qdxDomainData.h"
