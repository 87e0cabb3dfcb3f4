// Sessions on the three payload databases (Mirl, QDX and the QDX cache): open, commit, roll back
// and close, the Mirl backup copy and the files' modification times. Every value a session's
// queries return belongs to the session and is freed when it closes.
#pragma once

#include <ctime>

#include "MirliDataStore.h"
#include "mirlResult.h"

struct mirliSession {
    MirliDataStore* store;  // owned by the session
    int kind;               // 0 Mirl, 1 QDX, 2 QDX cache
};

enum mirliSessionKind { mirliKindMirl = 0, mirliKindQdx = 1, mirliKindQdxCache = 2 };

// 0 when session can run a statement; 10 without a session, 9 without a store.
int mirliSessionUsable(const mirliSession* session);
// The result of the first read of the session that failed for another reason than finding
// nothing (the database could not be read); 0 while there was none, or without a store.
int mirliSessionReadFailure(const mirliSession* session);

// The check every backup copy passes (mirliLayout.h: SQLite's integrity check and the Mirl layout),
// made on the Mirl file session holds open: 0 when it passes. Otherwise its code (4 for a file that
// fails it), and a line in the log naming the file and what failed. 10 without a session, 9
// without an open store.
int mirliCheckMirlSession(const mirliSession* session);

int mirlOpenSession(mirliSession** session);
int mirlOpenSessionNoCreate(mirliSession** session);
int mirlSessionCommit(mirliSession* session);
int mirlSessionRollback(mirliSession* session);
int mirlCloseSession(mirliSession* session);

int qdxOpenSession(mirliSession** session);
int qdxOpenSessionNoCreate(mirliSession** session);
int qdxOpenCacheSession(mirliSession** session);
int qdxOpenCacheSessionNoCreate(mirliSession** session);
int qdxSessionCommit(mirliSession* session);
int qdxSessionRollback(mirliSession* session);
int qdxCloseSession(mirliSession* session);

int mirlBackup();
// The refresh of the backup after session committed: as mirlBackup, reading the Mirl file through
// the session's own connection when the session holds that file open.
int mirliBackupAfterCommit(const mirliSession* session);
int mirlVerifyIntegrity();

int mirlGetLastModTime(time_t* seconds);
int qdxGetLastModTime(time_t* seconds);
int qdxCacheGetLastModTime(time_t* seconds);
