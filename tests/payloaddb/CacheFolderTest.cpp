// The QDX cache's folder is world-writable (mode 01777): what another user puts at the cache's
// name (a FIFO, a link, a hard link to a file of root's) never holds root's QDX open, never has
// root write into or re-own a file it names, and costs the run only the cache; what stands at its
// log's or the log index's name is never looked at, and what stands at its journal's name is never
// opened, read or played back: the cache is then left out. SQLite's own opens of the other databases
// refuse such files too.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CacheFolderFixture.h"
#include "QLMLogger.h"
#include "mirlSchemas.h"
#include "mirliOpenGuard.h"

using namespace payloaddbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

int ErrnoOf(int rc) { return rc == 0 ? 0 : errno; }

// path up to and with its last slash.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }


TEST_F(CacheFolderTest, WhatAnotherUserPutsAtTheCachesNamesCostsOnlyTheCache) {
    RecordConfigInQdx();
    const std::string folder = base() + "/Orvex QDX/cache";
    ASSERT_EQ(StatOf(folder).st_mode & 07777, 01777u);
    const std::string cache = ReadFile(cacheFile());

    struct Case {
        std::string name;  // in the cache folder
        const char* what;
        std::function<int(const std::string&)> plant;  // as user 65534; an errno
        std::string logged;  // why the cache is left out; empty: the cache is used
        bool hardLink;
    };
    auto fifo = [](const std::string& path) { return ErrnoOf(::mkfifo(path.c_str(), 0666)); };
    auto link = [this](const std::string& path) { return ErrnoOf(::symlink(victim.c_str(), path.c_str())); };
    auto hardLink = [this](const std::string& path) { return ErrnoOf(::link(victim.c_str(), path.c_str())); };
    auto folderAt = [](const std::string& path) { return ErrnoOf(::mkdir(path.c_str(), 0777)); };
    const Case cases[] = {
        {"cache.db", "a FIFO at the database", fifo, "cache.db is no regular file", false},
        {"cache.db-journal", "a FIFO at its journal", fifo, "cache.db-journal stands beside it, left by a write that did not end, and is not played back", false},
        {"cache.db-wal", "a FIFO at its log", fifo, "", false},
        {"cache.db-shm", "a FIFO at its log's index", fifo, "", false},
        {"cache.db", "a link at the database", link, "cache.db is a link", false},
        {"cache.db-journal", "a link at its journal", link, "cache.db-journal stands beside it, left by a write that did not end, and is not played back", false},
        {"cache.db", "a hard link at the database", hardLink, "cache.db has other names (hard links)", true},
        {"cache.db-shm", "a hard link at its log's index", hardLink, "", true},
        {"cache.db-wal", "a folder at its log", folderAt, "", false},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        // A database that is not there yet is anybody's to plant something at.
        if (c.name == "cache.db") {
            ASSERT_EQ(::unlink(cacheFile().c_str()), 0) << c.what;
        }
        const int planted = AsNobody([&] { return c.plant(path); });
        if (planted == EPERM && c.hardLink) {
            // The kernel keeps users from linking files they do not own (protected_hardlinks):
            // root plants it, as a user could where that protection is off.
            ASSERT_EQ(c.plant(path), 0) << c.what;
        } else {
            ASSERT_EQ(planted, 0) << c.what;
        }
        struct stat before = StatOf(path);
        const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();

        EXPECT_EQ(InChildWithin(20, OpenReadAndCloseQdx), 0) << c.what;

        ExpectVictimUntouched(c.what);
        struct stat after = StatOf(path);
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what << ": left as it was";
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(StatOf(folder).st_mode & 07777, 01777u) << c.what;
        const std::string log = ReadFile(mRoot.path() + "/tmp/qlm.log").substr(logged);
        const std::string without = "The domain-data database is used without its cache";
        EXPECT_EQ(log.find(c.logged.empty() ? without : without + " (" + c.logged + ")") != std::string::npos,
                  !c.logged.empty())
            << c.what << "\n"
            << log;

        if (S_ISDIR(after.st_mode))
            ASSERT_EQ(::rmdir(path.c_str()), 0);
        else
            ASSERT_EQ(::unlink(path.c_str()), 0);
        if (c.name == "cache.db") WriteFile(cacheFile(), cache);
    }
}

// A view that never ends, at the name the version is read from.
const char kEndlessVersionView[] =
    "CREATE VIEW qdx_meta AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
    "SELECT 'schema_version' AS key, x AS value FROM c WHERE x<0;";
// A trigger that never ends when a domain datum is written.
const char kEndlessWriteTrigger[] =
    "CREATE TRIGGER spin AFTER INSERT ON domain_data BEGIN WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
    "SELECT x+1 FROM c) SELECT x FROM c WHERE x<0; END;";

// The cache's own open, and when it opens, a domain datum written through it as the library's
// writers may: 0 when the open was refused.
int OpenAndWriteCache() {
    mirliSession* cache = nullptr;
    if (qdxOpenCacheSession(&cache) != mirlOK) return 0;
    (void)qdxSetDomainData(cache, 1, "{B}", "key", "value");
    (void)qdxCloseSession(cache);
    return 20;
}

// The cache's content is anybody's. A view or a trigger another user put in it, in an existing
// cache or in a new cache.db before root made one, never runs on root's behalf, neither when root
// reads it nor when root writes it: the cache is left as it is and out of use, and the QDX open goes
// on without it and says why. Each open is bounded by a child: a view that never ends held it.
TEST_F(CacheFolderTest, WhatAnotherUserWritesIntoTheCacheNeverRunsOnRootsBehalf) {
    RecordConfigInQdx();
    const std::string folder = base() + "/Orvex QDX/cache";
    const std::string marks = "CREATE TABLE marks (x); ";
    struct Case {
        const char* what;
        bool newFile;  // planted before root made cache.db
        std::string sql;
        std::string logged;
    } cases[] = {
        {"a view that never ends at the version's table", false, std::string("DROP TABLE qdx_meta; ") + kEndlessVersionView,
         "cache.db holds a view named qdx_meta, where its layout has a table"},
        {"the same view in a new cache.db", true, kEndlessVersionView,
         "cache.db holds a view named qdx_meta, where its layout has a table"},
        {"a trigger that never ends when root writes", false, kEndlessWriteTrigger,
         "cache.db holds the trigger spin on domain_data, which its layout has not"},
        {"a trigger that writes when root writes", false,
         marks + "CREATE TRIGGER mark AFTER INSERT ON domain_data BEGIN INSERT INTO marks VALUES (1); END;",
         "cache.db holds a table named marks, which its layout has not"},
        {"a trigger whose type is spelled in capitals", false,
         "CREATE TRIGGER shout AFTER INSERT ON domain_data BEGIN SELECT 1; END; PRAGMA writable_schema = 1; UPDATE "
         "sqlite_master SET type = 'TRIGGER' WHERE name = 'shout';",
         "cache.db holds the trigger shout on domain_data, which its layout has not"},
        {"a view with a trigger that writes in place of the data's table", false,
         marks + "DROP TABLE domain_data; CREATE VIEW domain_data AS SELECT '' AS domain, '' AS subDomain, '' AS "
                 "key, '' AS value; CREATE TRIGGER mark INSTEAD OF INSERT ON domain_data BEGIN INSERT INTO marks "
                 "VALUES (1); END;",
         "cache.db holds a table named marks, which its layout has not"},
        {"a view with a trigger that writes in place of the data's table, in a new cache.db", true,
         "CREATE VIEW domain_data AS SELECT '' AS domain, '' AS subDomain, '' AS key, '' AS value; CREATE TRIGGER "
         "mark INSTEAD OF INSERT ON domain_data BEGIN SELECT 1; END;",
         "cache.db holds a view named domain_data, where its layout has a table"},
        {"a virtual table in place of the version's table", false,
         "DROP TABLE qdx_meta; CREATE VIRTUAL TABLE qdx_meta USING fts4 (key, value);",
         "cache.db holds a virtual table named qdx_meta, where its layout has a plain table"},
        {"a computed column in the version's table", false,
         "DROP TABLE qdx_meta; CREATE TABLE qdx_meta ( key TEXT NOT NULL, value TEXT NOT NULL, spin TEXT AS "
         "(value || value), PRIMARY KEY (key) );",
         "the definition of table qdx_meta in cache.db differs from its layout"},
        // The check once read each table's columns through this function, and passed the file
        // when the read failed; the column would then have run for hours on root's behalf.
        {"a table that shadows a function, and a costly computed column", false,
         testsupport::kShadowedCheckCache,
         "cache.db holds a table named pragma_table_xinfo, which its layout has not"},
        {"what is no database", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A cache of root's for each case.
        ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
        TouchQdx();
        if (c.newFile) {
            ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
        }
        if (c.sql.empty()) {
            ASSERT_EQ(AsNobody([&] { return WriteFile(cacheFile(), std::string(8192, 'x')), 0; }), 0);
        } else {
            ASSERT_EQ(ExecAsNobody(cacheFile(), c.sql), 0);
        }
        const std::string planted = ReadFile(cacheFile());
        const struct stat before = StatOf(cacheFile());
        const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();

        EXPECT_EQ(InChildWithin(30, OpenAndWriteCache), 0);
        EXPECT_EQ(InChildWithin(30, OpenReadAndCloseQdx), 0);

        EXPECT_TRUE(ReadFile(cacheFile()) == planted);
        const struct stat after = StatOf(cacheFile());
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(StatOf(folder).st_mode & 07777, 01777u);
        if (c.sql.compare(0, marks.size(), marks) == 0) {
            EXPECT_EQ(Rows(cacheFile(), "SELECT count(*) FROM marks"), std::vector<std::string>{"0"});
        }
        const std::string log = ReadFile(mRoot.path() + "/tmp/qlm.log").substr(logged);
        const std::string why = c.sql.empty() ? "(error 4): the schema of cache.db cannot be read: it is no SQLite database"
                                              : "(error 11): " + c.logged;
        EXPECT_NE(log.find("Cannot open the domain-data cache " + cacheFile() + " " + why), std::string::npos) << log;
        EXPECT_NE(log.find("The domain-data database is used without its cache (" + why.substr(why.find(": ") + 2) + ")"),
                  std::string::npos)
            << log;
    }
}

// Every statement on a file every user may write ends within its bound, and what another user
// changes in it after the open looked at it is never read: the store works on its own copy. A
// statement of the open that runs past its bound keeps the cache out of the run.
TEST_F(CacheFolderTest, EveryStatementOnTheCacheEndsWithinItsBoundAndRunsNothingOfTheFile) {
    QLM_Logger_Start(true);
    TouchQdx();
    const std::string folder = base() + "/Orvex QDX/cache";
    const char* const kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c WHERE x<0";
    const int statements = InChildWithin(60, [&] {
        MirliDataStore store(folder, "cache.db", gHbSchemas, true);
        if (store.status != mirlOK) return 1;
        const char* value = nullptr;
        if (store.querySingle(&value, kEndless) != mirlErrDatabase) return 2;
        // The bound is the statement's own: the next one runs.
        if (store.querySingle(&value, "SELECT value FROM qdx_meta WHERE key = 'schema_version'") != mirlOK) return 3;
        // Another user changes the file after the open: the store reads and writes its own copy, in
        // which the layout looked at stays the layout read, and its commit never writes over what
        // changed meanwhile.
        if (ExecAsNobody(cacheFile(), std::string("CREATE TABLE marks (x); CREATE TRIGGER mark AFTER INSERT ON "
                                                  "domain_data BEGIN INSERT INTO marks VALUES (1); END; DROP TABLE "
                                                  "qdx_meta; ") +
                                          kEndlessVersionView) != 0)
            return 4;
        if (store.querySingle(&value, "SELECT value FROM qdx_meta WHERE key = 'schema_version'") != mirlOK ||
            std::string(value) != "1")
            return 5;
        if (store.queryNR("INSERT INTO domain_data (domain, subDomain, key, value) VALUES (1, 'a', 'b', 'c')") !=
            mirlOK)
            return 6;
        if (store.commit() != mirlErrBusy) return 7;
        // Asked again, the commit still has what the file did not take.
        if (store.commit() != mirlErrBusy) return 9;
        if (store.querySingle(&value, "SELECT count(*) FROM marks") == mirlOK) return 8;
        return 0;
    });
    EXPECT_EQ(statements, 0);

    // A schema of 300,000 views (20 MB), which SQLite would take seconds to parse for each statement:
    // the cache is refused as soon as its schema holds more than the layout's, before SQLite parses
    // any of it.
    ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
    TouchQdx();
    ASSERT_EQ(ExecAsNobody(cacheFile(), "PRAGMA writable_schema = 1; WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                        "SELECT x + 1 FROM c WHERE x < 300000) INSERT INTO sqlite_master SELECT "
                                        "'view', 'v' || x, 'v' || x, 0, 'CREATE VIEW v' || x || ' AS SELECT 1' FROM c;"),
              0);
    const std::string planted = ReadFile(cacheFile());
    EXPECT_EQ(InChildWithin(60,
                            [] {
                                mirliSession* qdx = nullptr;
                                if (qdxOpenSession(&qdx) != mirlOK) return 1;
                                return qdxCloseSession(qdx) == mirlOK ? 0 : 2;
                            }),
              0);
    EXPECT_TRUE(ReadFile(cacheFile()) == planted);
    EXPECT_NE(EndedLog().find("The domain-data database is used without its cache (the schema of cache.db cannot "
                              "be read: its schema table holds more rows than its layout)"),
              std::string::npos);

    // A statement of the open that runs past the open's bound (made short here) keeps the cache out.
    ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
    TouchQdx();
    ExecSql(cacheFile(), "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) INSERT INTO "
                         "domain_data SELECT 1, 'sub', 'k' || x, 'v' FROM c;");
    QLM_Logger_Start(true);
    EXPECT_EQ(InChildWithin(60,
                            [] {
                                mirliSetSharedStatementBound(0);
                                mirliSession* qdx = nullptr;
                                if (qdxOpenSession(&qdx) != mirlOK) return 1;
                                return qdxCloseSession(qdx) == mirlOK ? 0 : 2;
                            }),
              0);
    EXPECT_NE(EndedLog().find("The domain-data database is used without its cache (the open of cache.db ran "
                              "longer than 0 ms)"),
              std::string::npos);
}

// SQLite's own opens, for what is put at a name after it was looked at: a FIFO or a socket at a
// journal never holds the check for a journal to play back. Each refusal says why in the log. A
// second name is root's own (only the shared cache's folder, which SQLite never opens, takes names
// from every user), and the database is used through it.
TEST_F(CacheFolderTest, SQLiteNeverWaitsOnNorWritesThroughWhatStandsBesideADatabase) {
    QLM_Logger_Start(true);
    mirliGuardDatabaseOpens();
    const std::string folder = mRoot.path() + "/plain";
    // Opens file and runs sql in a bounded child: SQLite's answer (0 when it worked).
    auto run = [&](const std::string& file, const char* sql) {
        return InChildWithin(20, [&] {
            sqlite3* connection = nullptr;
            int result = sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                         nullptr);
            if (result == SQLITE_OK) result = sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
            sqlite3_close(connection);
            return result == SQLITE_OK ? 0 : 1;
        });
    };
    auto socketAt = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    struct Case {
        const char* what;
        std::string db;
        std::function<void(const std::string& db)> prepare;
        const char* sql;
        int answer;           // of SQLite, -1: either
        std::string logged;   // after "SQLite is not let open <name>: "; empty: nothing refused
    } cases[] = {
        {"a FIFO at the journal of a database", folder + "/x.db",
         [&](const std::string& db) {
             ExecSql(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
             ASSERT_EQ(::mkfifo((db + "-journal").c_str(), 0666), 0);
         },
         "SELECT count(*) FROM t", -1, "x.db-journal: it is a FIFO"},
        {"a socket at the journal of a database", folder + "/x.db",
         [&](const std::string& db) {
             ExecSql(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
             socketAt(db + "-journal");
         },
         "SELECT count(*) FROM t", -1, "x.db-journal: it is a socket"},
        {"a database with a second name in a folder only root writes", folder + "/x.db",
         [&](const std::string& db) {
             ExecSql(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
             ASSERT_EQ(::link(db.c_str(), (mRoot.path() + "/snapshot.db").c_str()), 0);
         },
         "INSERT INTO t VALUES (2)", 0, ""},
    };
    for (const Case& c : cases) {
        testsupport::RemoveTree(folder);
        testsupport::MakeDirs(folder);
        ::unlink((mRoot.path() + "/snapshot.db").c_str());
        c.prepare(c.db);
        const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();

        const int answer = run(c.db, c.sql);

        EXPECT_GE(answer, 0) << c.what << ": held";
        if (c.answer >= 0) {
            EXPECT_EQ(answer, c.answer) << c.what;
        }
        ExpectVictimUntouched(c.what);
        const std::string log = ReadFile(mRoot.path() + "/tmp/qlm.log").substr(logged);
        const std::string line =
            c.logged.empty() ? "SQLite is not let open" : "SQLite is not let open " + FolderOf(c.db) + c.logged;
        EXPECT_EQ(log.find(line) != std::string::npos, !c.logged.empty()) << c.what << "\n" << log;
    }
    EXPECT_EQ(Rows(mRoot.path() + "/snapshot.db", "SELECT x FROM t"), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
