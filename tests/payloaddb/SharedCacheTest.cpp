// The shared cache is read as another user's file from end to end: SQLite never plays back a
// journal another user put beside it, names in it are compared as SQLite resolves them, no single
// call on what it holds runs long, a cache that cannot be used for any reason leaves QDX in use,
// and nothing of it reaches root's log but as one short, escaped piece of a line.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CacheFolderFixture.h"
#include "mirlSchemas.h"
#include "mirliFileUtils.h"

using namespace payloaddbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Runs argv as user 65534 through setpriv; its exit status.
int SetprivAsNobody(std::vector<std::string> argv) {
    const std::vector<std::string> setpriv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.begin(), setpriv.begin(), setpriv.end());
    return InChildWithin(30, [&] {
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(&arg[0]);
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        return 127;
    });
}

// A session on the cache of the library's own, which writes a datum and closes: 0 when all worked,
// 1 when the open was refused.
int WriteThroughACacheSession() {
    mirliSession* cache = nullptr;
    if (qdxOpenCacheSession(&cache) != mirlOK) return 1;
    if (qdxSetDomainData(cache, 1, "{B}", "written", "by root") != mirlOK) return 2;
    return qdxCloseSession(cache) == mirlOK ? 0 : 3;
}

std::string LogSince(const std::string& root, std::size_t offset) {
    return ReadFile(root + "/tmp/qlm.log").substr(offset);
}

// SQLite plays back a journal it finds beside a database and then deletes the super-journal that
// journal names. Any user can put one beside the cache; root plays none back, reads none and deletes
// nothing it names (Mirl, its backup, a root-only file in a folder only root enters), neither in the
// QDX open of a run nor in a session of the library's that reads and writes the cache: the cache
// is left out, QDX stays in use, and the journal and the cache are left as they are. A write-back
// never takes the journal's name from whoever holds it.
TEST_F(CacheFolderTest, AJournalAnotherUserPutsBesideTheCacheIsNeverPlayedBack) {
    RecordConfigInQdx();
    MakeMirlWithBackup();
    const std::string hidden = mRoot.path() + "/private";
    testsupport::MakeDirs(hidden);
    ASSERT_EQ(::chmod(hidden.c_str(), 0700), 0);
    const std::string rootOnly = hidden + "/file";
    WriteFile(rootOnly, "root's own");
    ASSERT_EQ(::chmod(rootOnly.c_str(), 0600), 0);
    const std::string journal = cacheFile() + "-journal";
    const std::string cache = ReadFile(cacheFile());
    for (const std::string& named : {mirlFile(), backupFile(), rootOnly}) {
        SCOPED_TRACE(named);
        const std::string before = ReadFile(named);
        ASSERT_EQ(SetprivAsNobody({"/usr/bin/python3", "-c", testsupport::kHotJournalPlant, journal, named}), 0);
        const std::string planted = ReadFile(journal);
        const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();

        EXPECT_EQ(InChildWithin(30, OpenReadAndCloseQdx), 0);
        EXPECT_EQ(InChildWithin(30, WriteThroughACacheSession), 1);

        ASSERT_TRUE(mirliFileExists(named));
        EXPECT_TRUE(ReadFile(named) == before);
        EXPECT_EQ(Rows(mirlFile(), "SELECT count(*) FROM torv_payload"), std::vector<std::string>{"1"});
        EXPECT_EQ(Rows(backupFile(), "SELECT count(*) FROM torv_payload"), std::vector<std::string>{"1"});
        EXPECT_TRUE(ReadFile(journal) == planted);
        EXPECT_TRUE(ReadFile(cacheFile()) == cache);
        const std::string log = LogSince(mRoot.path(), logged);
        const std::string why =
            "(error 14): cache.db-journal stands beside it, left by a write that did not end, and is not played back";
        EXPECT_NE(log.find("Cannot open the domain-data cache " + cacheFile() + " " + why), std::string::npos) << log;
        EXPECT_NE(log.find("The domain-data database is used without its cache (" + why.substr(12) + ")"),
                  std::string::npos)
            << log;
        ASSERT_EQ(::unlink(journal.c_str()), 0);
    }

    // Taken while root's session is open: its write-back is refused as busy, and writes nothing.
    const int written = InChildWithin(30, [&] {
        mirliSession* session = nullptr;
        if (qdxOpenCacheSession(&session) != mirlOK) return 1;
        if (qdxSetDomainData(session, 1, "{B}", "written", "by root") != mirlOK) return 2;
        if (AsNobody([&] { return WriteFile(journal, "another user's"), 0; }) != 0) return 3;
        return qdxCloseSession(session) == mirlErrBusy ? 0 : 4;
    });
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(ReadFile(journal) == "another user's");
    EXPECT_TRUE(ReadFile(cacheFile()) == cache);
    ExpectVictimUntouched("the victim");
}

// A table named in other letters is the layout's table, and is checked as such; and whatever runs
// on the cache's copy, no single call in it may make a text or blob longer than a short bound, so
// none runs long.
TEST_F(CacheFolderTest, ATableNamedInOtherLettersIsTheLayoutsTableAndNoCallRunsLong) {
    RecordConfigInQdx();
    ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
    ASSERT_EQ(ExecAsNobody(cacheFile(), testsupport::kCaseTrickCache), 0);
    const std::string planted = ReadFile(cacheFile());
    const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();

    EXPECT_EQ(InChildWithin(30, OpenReadAndCloseQdx), 0);
    EXPECT_EQ(InChildWithin(30, WriteThroughACacheSession), 1);

    EXPECT_TRUE(ReadFile(cacheFile()) == planted);
    const std::string log = LogSince(mRoot.path(), logged);
    EXPECT_NE(log.find("The domain-data database is used without its cache (the definition of table Qdx_Meta in "
                       "cache.db differs from its layout)"),
              std::string::npos)
        << log;

    ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
    TouchQdx();
    const std::string folder = base() + "/Orvex QDX/cache";
    EXPECT_EQ(InChildWithin(30,
                            [&] {
                                MirliDataStore store(folder, "cache.db", gHbSchemas, true);
                                if (store.status != mirlOK) return 1;
                                const char* value = nullptr;
                                if (store.querySingle(&value, "SELECT instr(zeroblob(200000000), zeroblob(1000000) "
                                                              "|| x'01')") != mirlErrDatabase)
                                    return 2;
                                if (store.querySingle(&value, "SELECT length(replace(hex(zeroblob(100000)), '0', "
                                                              "'00000'))") != mirlErrDatabase)
                                    return 3;
                                // Values of the layout's size pass.
                                if (store.querySingle(&value, "SELECT length(hex(zeroblob(1000)))") != mirlOK ||
                                    std::string(value) != "2000")
                                    return 4;
                                return 0;
                            }),
              0);
}

// The cache is every user's: a cache that cannot be used, for whatever reason, never takes QDX away
// from root's run. The run reads QDX as it would without the cache, and the log says why the cache
// was left out; the cache is left as it is.
TEST_F(CacheFolderTest, ACacheThatCannotBeUsedLeavesQdxInUse) {
    RecordConfigInQdx();
    struct Case {
        const char* what;
        std::function<int()> plant;  // as user 65534: 0 when it worked
        std::string why;
    } const cases[] = {
        {"a newer compatibility version",
         [&] {
             return ExecAsNobody(cacheFile(),
                                 "UPDATE qdx_meta SET value = '3' WHERE key = 'schema_compatibility_version';");
         },
         "(error 13): its schema compatibility version 3 is newer than this program knows"},
        {"version 2 without its compatibility row",
         [&] {
             return ExecAsNobody(cacheFile(), "UPDATE qdx_meta SET value = '2' WHERE key = 'schema_version'; DELETE "
                                              "FROM qdx_meta WHERE key = 'schema_compatibility_version';");
         },
         "(error 8): its schema compatibility version cannot be read"},
        {"a cache larger than any cache of domain data",
         [&] { return AsNobody([&] { return ::truncate(cacheFile().c_str(), 40 << 20) == 0 ? 0 : errno; }); },
         "(error 12): cache.db holds 41943040 bytes, more than the 33554432 bytes it is read up to"},
        {"what is no database", [&] { return AsNobody([&] { return WriteFile(cacheFile(), "no database"), 0; }); },
         "(error 4): the schema of cache.db cannot be read: it is no SQLite database"},
        {"a cache whose pages SQLite finds damaged",
         [&] {
             return AsNobody([&] {
                 // A leaf page of the data's table, its first cell pointed past the page's end.
                 sqlite3* db = nullptr;
                 sqlite3_open(cacheFile().c_str(), &db);
                 sqlite3_exec(db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200) "
                                  "INSERT INTO domain_data SELECT 1, 'sub', 'k' || x, hex(zeroblob(200)) FROM c;",
                              nullptr, nullptr, nullptr);
                 sqlite3_close(db);
                 std::string bytes = ReadFile(cacheFile());
                 const std::size_t leaf = bytes.size() - 4096;
                 bytes[leaf + 8] = '\xff';
                 bytes[leaf + 9] = '\xff';
                 WriteFile(cacheFile(), bytes);
                 return 0;
             });
         },
         "(error 4): cache.db is damaged: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
        TouchQdx();
        ASSERT_EQ(c.plant(), 0);
        const std::string planted = ReadFile(cacheFile());
        const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();

        EXPECT_EQ(InChildWithin(30, OpenReadAndCloseQdx), 0);

        EXPECT_TRUE(ReadFile(cacheFile()) == planted);
        const std::string log = LogSince(mRoot.path(), logged);
        EXPECT_NE(log.find("Cannot open the domain-data cache " + cacheFile() + " " + c.why), std::string::npos)
            << log;
        const std::string why = c.why.substr(c.why.find(": ") + 2);
        EXPECT_NE(log.find("The domain-data database is used without its cache (" + why), std::string::npos) << log;
    }
}

// Text another user wrote into the cache (a value, a trigger's name) reaches root's log escaped,
// within one line of the log's own, and cut short with its whole size said.
TEST_F(CacheFolderTest, AnotherUsersTextReachesTheLogAsOneShortEscapedPiece) {
    RecordConfigInQdx();
    const std::string forged = "2026-12-18 01:10:38 [1] QLM: _info_: FORGED LINE";
    const std::string seen = "3\\x0a" + forged;
    struct Case {
        const char* what;
        std::string sql;
        std::string logged;  // in the refusal and the line that the cache is left out
    } const cases[] = {
        {"a line of its own in a value",
         "UPDATE qdx_meta SET value = '3'||char(10)||'" + forged + "' WHERE key = 'schema_compatibility_version';",
         "its schema compatibility version " + seen + " is newer than this program knows"},
        {"a line of its own in a trigger's name",
         "CREATE TRIGGER \"t\n" + forged + "\" AFTER INSERT ON domain_data BEGIN SELECT 1; END;",
         "cache.db holds the trigger t\\x0a" + forged + " on domain_data, which its layout has not"},
        {"a value of 100 KB",
         "UPDATE qdx_meta SET value = '3'||hex(zeroblob(50000)) WHERE key = 'schema_compatibility_version';",
         "its schema compatibility version 3" + std::string(119, '0') + "... (100001 bytes in all) is newer than "
                                                                        "this program knows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::unlink(cacheFile().c_str()), 0);
        TouchQdx();
        ASSERT_EQ(ExecAsNobody(cacheFile(), c.sql), 0);
        const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();

        EXPECT_EQ(InChildWithin(30, OpenReadAndCloseQdx), 0);

        const std::string log = LogSince(mRoot.path(), logged);
        EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("The domain-data database is used without its cache (" + c.logged + ")"),
                  std::string::npos)
            << log;
        EXPECT_LT(log.size(), 2048u) << log;
    }
}

// Two root processes write the cache through sessions of the library's while another user writes
// it in place with SQLite: a commit either lands in the file or answers that another connection
// changed or held the file (14), and nothing that any of them committed is lost.
TEST_F(CacheFolderTest, WritersOfTheCacheNeverLoseWhatAnotherCommitted) {
    RecordConfigInQdx();
    const std::string folder = base() + "/Orvex QDX/cache";
    const int kRounds = 30;
    // Each writer writes its keys in a process of its own and leaves the keys that landed in
    // folder/landed-<writer>: 0 when every failed commit answered 14.
    auto start = [&](const std::string& writer, bool asNobody) {
        const pid_t child = ::fork();
        if (child != 0) return child;
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                         ::setresuid(65534, 65534, 65534) != 0))
            _exit(99);
        std::string landed;
        int unexpected = 0;
        for (int round = 0; round < kRounds; ++round) {
            const std::string key = "k" + std::to_string(round);
            if (asNobody) {
                sqlite3* db = nullptr;
                int result = sqlite3_open_v2(cacheFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
                sqlite3_busy_timeout(db, 2000);
                const std::string sql = "INSERT INTO domain_data VALUES (1, '" + writer + "', '" + key + "', 'v')";
                if (result == SQLITE_OK) result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
                sqlite3_close(db);
                if (result == SQLITE_OK) landed += writer + "|" + key + "\n";
                continue;
            }
            mirliSession* cache = nullptr;
            const int opened = qdxOpenCacheSession(&cache);
            if (opened != mirlOK) {
                unexpected += opened != mirlErrBusy;
                continue;
            }
            const int set = qdxSetDomainData(cache, 1, writer.c_str(), key.c_str(), "v");
            const int closed = qdxCloseSession(cache);
            if (set == mirlOK && closed == mirlOK)
                landed += writer + "|" + key + "\n";
            else
                unexpected += set != mirlOK || closed != mirlErrBusy;
        }
        WriteFile(folder + "/landed-" + writer, landed);
        _exit(unexpected == 0 ? 0 : 1);
    };
    const std::vector<std::pair<std::string, bool> > writers = {{"a", false}, {"b", false}, {"nobody", true}};
    std::vector<pid_t> children;
    for (const auto& writer : writers) children.push_back(start(writer.first, writer.second));
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const std::vector<std::string> rows = Rows(cacheFile(), "SELECT subDomain, key FROM domain_data");
    std::size_t landed = 0;
    for (const auto& writer : writers) {
        for (const std::string& row : testsupport::SplitLines(ReadFile(folder + "/landed-" + writer.first))) {
            if (row.empty()) continue;
            ++landed;
            EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
        }
    }
    EXPECT_GT(landed, 0u);
}

}  // namespace
