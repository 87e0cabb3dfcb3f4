// Root's write-back of the shared cache is SQLite's atomic commit as every other user of the file
// knows it: killed at any moment, it leaves a journal that an ordinary SQLite connection (or root's
// next open) plays back, and the cache holds the old values or the new ones, never a mix. The open
// of the cache waits once, not once for each lock; and a read costs what the file holds, not its
// bound.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CacheFolderFixture.h"
#include "mirlSchemas.h"
#include "mirliSharedImage.h"
#include "mirliSharedJournal.h"

using namespace payloaddbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Rows of sql on file through an ordinary SQLite connection that may write, so that it plays back a
// hot journal beside the file as every other user of the cache does.
std::vector<std::string> RowsAfterPlayback(const std::string& file, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open"};
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    } else {
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            rows.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
        }
        if (step != SQLITE_DONE) rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Rewrites every value of the cache in a store of the library's own and commits, after telling
// through ready that the commit begins: 0 when the commit landed.
int RewriteEveryValue(const std::string& folder, int ready) {
    MirliDataStore store(folder, "cache.db", gHbSchemas, true);
    if (store.status != mirlOK) return 1;
    if (store.queryNR("UPDATE domain_data SET value = 'new' || substr(value, 4)") != mirlOK) return 2;
    const char go = 1;
    if (::write(ready, &go, 1) != 1) return 3;
    return store.commit() == mirlOK ? 0 : 4;
}

std::chrono::microseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Kills a write-back of a cache of rows values, rounds times, and checks the cache after each: whole,
// and all old or all new. The first round is not killed: it gives the commit's length and how long
// its journal stands beside the file. Even rounds are killed at a random moment of the commit, odd
// ones at a random moment while the journal stands, when the file's pages are being written over.
void KillWriteBacksAtRandomMoments(const std::string& folder, const std::string& cacheFile, int rows, int rounds) {
    ExecSql(cacheFile, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                           std::to_string(rows) +
                           ") INSERT INTO domain_data SELECT 1, 'sub', 'k' || x, 'old' || hex(randomblob(48)) FROM c;");
    const std::string old = ReadFile(cacheFile);
    const std::string journal = cacheFile + "-journal";
    std::mt19937 random(20261218);
    std::chrono::microseconds commit(0), journaled(0);
    int leftJournal = 0, playedByRoot = 0, ended[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteFile(cacheFile, old);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            _exit(RewriteEveryValue(folder, pipe[1]));
        }
        ::close(pipe[1]);
        char go = 0;
        const ssize_t told = ::read(pipe[0], &go, 1);
        ::close(pipe[0]);
        if (told != 1) {
            int status = 0;
            ::waitpid(child, &status, 0);
            FAIL() << "the writer ended before its commit, with " << status;
        }
        const auto began = std::chrono::steady_clock::now();
        if (round == 0) {
            // The journal's life, looked for as often as the test can.
            auto appeared = began;
            bool seen = false;
            int status = 0;
            while (::waitpid(child, &status, WNOHANG) == 0) {
                const bool there = ::access(journal.c_str(), F_OK) == 0;
                if (there && !seen) appeared = std::chrono::steady_clock::now();
                if (!there && seen && journaled.count() == 0) journaled = Since(appeared);
                seen = seen || there;
            }
            commit = Since(began);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            // A journal too short-lived to be seen: the kills fall anywhere in the commit.
            if (!seen) journaled = commit;
        } else {
            if (round % 2 == 1) {
                while (journaled != commit && ::access(journal.c_str(), F_OK) != 0 && Since(began) < commit * 3) {
                }
                std::uniform_int_distribution<long> moment(0, journaled.count());
                std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            } else {
                std::uniform_int_distribution<long> moment(0, commit.count() * 6 / 5);
                std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            }
            ::kill(child, SIGKILL);
            ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        }
        const bool hot = ::access(journal.c_str(), F_OK) == 0;
        leftJournal += hot;
        // Every other journal is played back by root's own next open before anybody else looks.
        if (hot && leftJournal % 2 == 0) {
            ++playedByRoot;
            // Another user's SQLite cannot play back root's journal, and so reads nothing of the cache.
            EXPECT_NE(ExecAsNobody(cacheFile, "SELECT count(*) FROM domain_data;"), 0);
            EXPECT_EQ(InChildWithin(60,
                                    [&] {
                                        MirliDataStore store(folder, "cache.db", gHbSchemas, true);
                                        return store.status;
                                    }),
                      0);
        }
        const std::vector<std::string> check = RowsAfterPlayback(cacheFile, "PRAGMA integrity_check");
        const std::vector<std::string> values = RowsAfterPlayback(
            cacheFile, "SELECT g || ' ' || count(*) FROM (SELECT substr(value, 1, 3) AS g FROM domain_data) GROUP BY g");
        EXPECT_EQ(check, std::vector<std::string>{"ok"});
        const std::string all = std::to_string(rows);
        const bool wasOld = values == std::vector<std::string>{"old " + all};
        EXPECT_TRUE(wasOld || values == std::vector<std::string>{"new " + all})
            << (values.empty() ? "none" : values[0]) << (values.size() > 1 ? " and " + values[1] : "");
        ++ended[wasOld ? 0 : 1];
        // Played back, the journal is gone; one killed before it held a byte stays empty, as SQLite
        // leaves it.
        struct stat left;
        EXPECT_TRUE(::stat(journal.c_str(), &left) != 0 || left.st_size == 0) << "a journal stays to play back";
        const struct stat info = StatOf(cacheFile);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
    }
    // Whatever a kill left, the next write-back lands.
    WriteFile(cacheFile, old);
    EXPECT_EQ(InChildWithin(60, [&] { return RewriteEveryValue(folder, ::open("/dev/null", O_WRONLY)); }), 0);
    EXPECT_EQ(RowsAfterPlayback(cacheFile, "SELECT count(*) FROM domain_data WHERE value LIKE 'new%'"),
              std::vector<std::string>{std::to_string(rows)});
    std::cout << rounds - 1 << " kills (commit " << commit.count() << " us, journal " << journaled.count()
              << " us): " << leftJournal << " left a journal (" << playedByRoot << " played back by root's next open); "
              << ended[0] << " old, " << ended[1] << " new\n";
}

TEST_F(CacheFolderTest, AKilledWriteBackLeavesTheOldCacheOrTheNewWhole) {
    RecordConfigInQdx();
    // A longer run by hand: QUARNIX_CACHE_KILLS=100 QUARNIX_CACHE_ROWS=150000.
    const char* kills = std::getenv("QUARNIX_CACHE_KILLS");
    const char* rows = std::getenv("QUARNIX_CACHE_ROWS");
    KillWriteBacksAtRandomMoments(base() + "/Orvex QDX/cache", cacheFile(), rows ? std::atoi(rows) : 10000,
                                  1 + (kills ? std::atoi(kills) : 12));
}

// A process of user 65534 that holds SQLite's reserved lock on file until it is killed, as a writer
// of its own holds it; -1 when it could not take it.
pid_t HoldReservedLockAsNobody(const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            _exit(99);
        const int fd = ::open(file.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000001;
        lock.l_len = 1;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) _exit(98);
        const char go = 1;
        if (::write(ready[1], &go, 1) != 1) _exit(97);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char go = 0;
    const bool held = holder > 0 && ::read(ready[0], &go, 1) == 1;
    ::close(ready[0]);
    if (held) return holder;
    if (holder > 0) ::waitpid(holder, nullptr, 0);
    return -1;
}

// In a store of the library's own on the cache: 0 when it opens and every value is the one of
// generation ("old" or "new"), its status or 1 otherwise.
int OpenAndFindEveryValue(const std::string& folder, const char* generation, int rows) {
    MirliDataStore store(folder, "cache.db", gHbSchemas, true);
    if (store.status != mirlOK) return store.status;
    const char* count = nullptr;
    if (store.querySingle(&count, "SELECT count(*) FROM domain_data WHERE substr(value, 1, 3) = '%q'", generation) !=
            mirlOK ||
        std::string(count) != std::to_string(rows))
        return 1;
    return 0;
}

// A write-back killed while it wrote the file over leaves root's journal beside a file part new.
// Another user who then takes SQLite's reserved lock (as a writer of its own would) keeps root from
// playing the journal back on the file; root's open plays it back on its copy instead, and reads the
// cache as it was before the write, while the file and the journal stay for the open that can take
// the lock.
TEST_F(CacheFolderTest, RootsJournalIsPlayedBackOnItsCopyWhileAnotherUserHoldsTheReservedLock) {
    RecordConfigInQdx();
    const std::string folder = base() + "/Orvex QDX/cache";
    const std::string journal = cacheFile() + "-journal";
    const int rows = 2000;
    ExecSql(cacheFile(), "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                             std::to_string(rows) +
                             ") INSERT INTO domain_data SELECT 1, 'sub', 'k' || x, 'old' || hex(randomblob(48)) FROM c;");
    const std::string old = ReadFile(cacheFile());

    // What a write-back of root's killed halfway through the file leaves: its whole journal, and
    // the first half of the file's pages new.
    const std::string scratch = mRoot.path() + "/next.db";
    WriteFile(scratch, old);
    ExecSql(scratch, "UPDATE domain_data SET value = 'new' || substr(value, 4);");
    const std::string next = ReadFile(scratch);
    ASSERT_EQ(next.size(), old.size());
    std::vector<unsigned char> bytes;
    std::uint32_t records = 0;
    ASSERT_TRUE(mirliBuildJournal(std::vector<unsigned char>(old.begin(), old.end()),
                                  reinterpret_cast<const unsigned char*>(next.data()), next.size(), 20261218, &bytes,
                                  &records));
    mirliPutJournalNumber(records, &bytes[kMirliJournalCountOffset]);
    WriteFile(journal, std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(::chmod(journal.c_str(), 0644), 0);
    const std::size_t half = next.size() / 2 / 4096 * 4096;
    const std::string torn = next.substr(0, half) + old.substr(half);
    WriteFile(cacheFile(), torn);

    const pid_t holder = HoldReservedLockAsNobody(cacheFile());
    ASSERT_GT(holder, 0);
    const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();
    EXPECT_EQ(InChildWithin(60, [&] { return OpenAndFindEveryValue(folder, "old", rows); }), 0);
    EXPECT_EQ(InChildWithin(60, OpenReadAndCloseQdx), 0);
    // A write of root's waits for the lock and fails as a commit does while another connection holds
    // the file.
    EXPECT_EQ(InChildWithin(60,
                            [&] {
                                MirliDataStore store(folder, "cache.db", gHbSchemas, true);
                                if (store.status != mirlOK) return 100 + store.status;
                                if (store.queryNR("DELETE FROM domain_data WHERE key = 'k1'") != mirlOK) return 1;
                                return store.commit();
                            }),
              mirlErrBusy);
    const std::string log = ReadFile(mRoot.path() + "/tmp/qlm.log").substr(logged);
    EXPECT_EQ(log.find("without its cache"), std::string::npos) << log;
    EXPECT_TRUE(ReadFile(cacheFile()) == torn);
    EXPECT_TRUE(ReadFile(journal) == std::string(bytes.begin(), bytes.end()));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(InChildWithin(60, [&] { return OpenAndFindEveryValue(folder, "old", rows); }), 0);
    EXPECT_NE(::access(journal.c_str(), F_OK), 0);
    EXPECT_TRUE(ReadFile(cacheFile()) == old);
}

// A cache whose header asks for a write-ahead log is given to SQLite as a file with a rollback
// journal (the log beside it being anybody's): that is no change of root's, and an open that changes
// nothing writes nothing. A write of root's writes the file as SQLite holds it, asking for none.
TEST_F(CacheFolderTest, ACacheWhoseHeaderAsksForALogIsWrittenOnlyWhenRootChangesIt) {
    RecordConfigInQdx();
    const std::string folder = base() + "/Orvex QDX/cache";
    ExecSql(cacheFile(), "INSERT INTO domain_data VALUES (1, 'sub', 'k', 'old'); PRAGMA journal_mode = WAL;");
    const std::string before = ReadFile(cacheFile());
    ASSERT_EQ(before.substr(18, 2), std::string("\2\2", 2));
    EXPECT_EQ(InChildWithin(60, OpenReadAndCloseQdx), 0);
    EXPECT_EQ(InChildWithin(60, [&] { return OpenAndFindEveryValue(folder, "old", 1); }), 0);
    EXPECT_TRUE(ReadFile(cacheFile()) == before);

    EXPECT_EQ(InChildWithin(60,
                            [&] {
                                MirliDataStore store(folder, "cache.db", gHbSchemas, true);
                                if (store.status != mirlOK) return 100 + store.status;
                                if (store.queryNR("UPDATE domain_data SET value = 'new'") != mirlOK) return 1;
                                return store.commit();
                            }),
              0);
    EXPECT_EQ(ReadFile(cacheFile()).substr(18, 2), std::string("\1\1", 2));
    EXPECT_EQ(Rows(cacheFile(), "SELECT value FROM domain_data"), std::vector<std::string>{"new"});
}

// Another user juggles SQLite's locks on a cache the open must write (an empty cache.db, given its
// schema by the open): the readers' lock comes free after 1.6 s, the writer's locks 1.6 s later,
// each within a wait of its own. The open waits once for all of them, and goes on without the
// cache. The open starts once the juggler holds the locks; 1.2 s of a late start on a busy machine
// still end its one wait before they all come free.
TEST_F(CacheFolderTest, TheOpenOfTheCacheWaitsOnceForAllItsLocks) {
    RecordConfigInQdx();
    ASSERT_EQ(::truncate(cacheFile().c_str(), 0), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t juggler = ::fork();
    ASSERT_GE(juggler, 0);
    if (juggler == 0) {
        ::close(ready[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(99);
        const int fd = ::open(cacheFile().c_str(), O_RDWR);
        auto set = [fd](short type, off_t start, off_t length) {
            struct flock lock = {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            lock.l_start = start;
            lock.l_len = length;
            return ::fcntl(fd, F_SETLKW, &lock);
        };
        // All held for 1.6 s; the readers' range let go for 50 ms; all held again; all let go.
        for (int round = 0; round < 10; ++round) {
            set(F_WRLCK, 0x40000001, 1);
            set(F_WRLCK, 0x40000000, 1);
            set(F_WRLCK, 0x40000002, 510);
            if (round == 0) {
                const char held = 1;
                if (::write(ready[1], &held, 1) != 1) _exit(98);
                ::close(ready[1]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1600));
            set(F_UNLCK, 0x40000002, 510);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            set(F_WRLCK, 0x40000002, 510);
            std::this_thread::sleep_for(std::chrono::milliseconds(1600));
            set(F_UNLCK, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        _exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1) << "the juggler never held the locks";
    ::close(ready[0]);
    const std::size_t logged = ReadFile(mRoot.path() + "/tmp/qlm.log").size();

    EXPECT_EQ(InChildWithin(30, OpenReadAndCloseQdx), 0);

    ::kill(juggler, SIGKILL);
    ::waitpid(juggler, nullptr, 0);
    const std::string log = ReadFile(mRoot.path() + "/tmp/qlm.log").substr(logged);
    const std::string why = "cache.db was held under another connection's lock for the whole 2000 ms wait";
    EXPECT_NE(log.find("Cannot open the domain-data cache " + cacheFile() + " (error 14): " + why), std::string::npos)
        << log;
    EXPECT_NE(log.find("The domain-data database is used without its cache (" + why + ")"), std::string::npos) << log;
    EXPECT_EQ(StatOf(cacheFile()).st_size, 0);
}

// The read takes what the file holds, up to one byte past the bound: never a buffer of the bound.
TEST(SharedFileRead, ReadsInProportionToTheFile) {
    testsupport::TempDir folder("read-whole");
    struct Case {
        std::size_t size;
        std::size_t bound;
        std::size_t read;
    } const cases[] = {{0, 1 << 20, 0}, {10000, 1 << 20, 10000}, {5000, 4096, 4097}, {4096, 4096, 4096}};
    for (const Case& c : cases) {
        const std::string path = folder.path() + "/file";
        WriteFile(path, std::string(c.size, 'x'));
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<unsigned char> bytes;
        EXPECT_TRUE(mirliReadWhole(fd, c.bound, &bytes));
        ::close(fd);
        EXPECT_EQ(bytes.size(), c.read) << c.size;
        // The buffer the read was made into, never one of the bound.
        EXPECT_LE(bytes.capacity(), c.read + 1) << c.size;
    }
}

}  // namespace
