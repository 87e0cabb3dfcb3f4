// Benchmark of the Mirl backup that every commit refreshes: milliseconds per cycle of a session
// that writes one value and closes (the backup must be copied), of one that only reads (the
// backup already equals the database), and of a QDX open and close (it refreshes the Mirl backup
// too). Given a second build of this program (--against, from another revision of the library),
// the two run in turns in one run, so a noisy machine shows in both columns alike; min and
// median over the repeats. It also times the steps a copy may take: SQLite's integrity check of
// the copy (the copy's check) beside its quick check, the data sync of the copy and the sync of the
// folder after the rename. With --cache-mib=N it also takes the peak memory and the time of a
// process that only opens the shared cache, reads a value and closes it, the cache as made and
// grown to N MiB. Not a
// test: run it with scripts/bench-backup (as root, which the database folders need).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "BenchChild.h"
#include "mirl.h"

namespace fs = std::filesystem;

namespace {

const char* const kBase = "{B0000000-0000-4000-8000-00000000000B}";

struct Options {
    std::string against;  // the other build of this program, or empty
    std::string folder = "/var/tmp";
    int repeats = 7;
    int cycles = 40;
    int rows = 1000;
    int cacheMiB = 0;  // 0: the cache is not grown nor measured
};

// One run's figures: milliseconds per cycle, and the steps of a copy.
struct Figures {
    double databaseKiB = 0;
    double writeMs = 0;
    double readMs = 0;
    double qdxMs = 0;
    double quickCheckMs = 0;
    double integrityCheckMs = 0;
    double dataSyncMs = 0;
    double folderSyncMs = 0;
    double smallCacheMiB = 0;  // peak memory of a QDX open and close, the cache as made
    double smallCacheMs = 0;
    double largeCacheMiB = 0;  // the same with the cache grown to --cache-mib
    double largeCacheMs = 0;
};

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const char* what, int code) {
    std::fprintf(stderr, "%s failed: %d\n", what, code);
    std::exit(1);
}

void Check(const char* what, int code) {
    if (code != 0) Fail(what, code);
}

// A Mirl file of one installed product and rows payloads of some 200 bytes each, and a QDX file.
void MakeDatabases(int rows) {
    mirliSession* session = nullptr;
    Check("open Mirl", mirlOpenSession(&session));
    const std::string signature(200, 'S');
    Check("insert base", session->store->queryNR("INSERT INTO torv_payload (payloadID, productFamily, productName, "
                                                 "version, signature) VALUES ('%q', 'F', 'N', '1.0', 'S')",
                                                 kBase));
    for (int i = 0; i < rows; ++i)
        Check("insert row", session->store->queryNR("INSERT INTO torv_payload (payloadID, productFamily, "
                                                    "productName, version, signature) VALUES ('{R%d}', 'F', "
                                                    "'N', '1.0', '%q')",
                                                    i, signature.c_str()));
    Check("close Mirl", mirlCloseSession(session));
    Check("open QDX", qdxOpenSession(&session));
    Check("close QDX", qdxCloseSession(session));
}

double TimeCycles(int cycles, void (*cycle)(int)) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < cycles; ++i) cycle(i);
    return MsSince(start) / cycles;
}

void WriteCycle(int i) {
    mirliSession* session = nullptr;
    Check("open Mirl", mirlOpenSession(&session));
    const std::string folder = "/Applications/Orvex " + std::to_string(i);
    Check("write", mirlSetPayloadData(session, kBase, 0, "INSTALLDIR", folder.c_str()));
    Check("close Mirl", mirlCloseSession(session));
}

void ReadCycle(int) {
    mirliSession* session = nullptr;
    Check("open Mirl", mirlOpenSession(&session));
    const char* value = nullptr;
    Check("read", mirlGetPayloadData(session, kBase, 0, "INSTALLDIR", &value));
    Check("close Mirl", mirlCloseSession(session));
}

void QdxCycle(int) {
    mirliSession* session = nullptr;
    Check("open QDX", qdxOpenSessionNoCreate(&session));
    Check("close QDX", qdxCloseSession(session));
}

// One of SQLite's checks as a copy gets it (with its small page cache), run on the backup (the same
// bytes).
double TimeCheck(const std::string& backup, const char* pragma) {
    const Clock::time_point start = Clock::now();
    sqlite3* db = nullptr;
    Check("open backup", sqlite3_open_v2(backup.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    Check("cache size", sqlite3_exec(db, "PRAGMA cache_size = -128", nullptr, nullptr, nullptr));
    sqlite3_stmt* statement = nullptr;
    Check("prepare check", sqlite3_prepare_v2(db, pragma, -1, &statement, nullptr));
    if (sqlite3_step(statement) != SQLITE_ROW ||
        std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok") != 0)
        Fail(pragma, 1);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return MsSince(start);
}

// A copy of the backup's size written beside it: the data sync before the rename, and the
// folder's sync after it.
void TimeSyncs(const std::string& folder, std::size_t bytes, Figures& figures) {
    const std::string copy = folder + "/bench-copy";
    const std::string renamed = folder + "/bench-renamed";
    const std::vector<char> data(bytes, 'd');
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) Fail("write copy", 1);
    Clock::time_point start = Clock::now();
    if (::fdatasync(fd) != 0) Fail("data sync", errno);
    figures.dataSyncMs = MsSince(start);
    ::close(fd);
    if (::rename(copy.c_str(), renamed.c_str()) != 0) Fail("rename", errno);
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    start = Clock::now();
    if (folderFd < 0 || ::fsync(folderFd) != 0) Fail("folder sync", errno);
    figures.folderSyncMs = MsSince(start);
    ::close(folderFd);
    ::unlink(renamed.c_str());
}

// An open of the shared cache, a read and its close, this process's only work on root: prints its
// peak memory in MiB and its milliseconds (the measurement --cache-open=ROOT makes). A cache that
// cannot be opened fails the measurement.
int MeasureCacheOpen(const std::string& root) {
    ::setenv("QUARNIX_ROOT", root.c_str(), 1);
    const Clock::time_point start = Clock::now();
    mirliSession* cache = nullptr;
    Check("open the cache", qdxOpenCacheSessionNoCreate(&cache));
    const char* value = nullptr;
    const int read = qdxGetDomainData(cache, 1, "{S0}", "k", &value);
    Check("read the cache", read == mirlErrNotFound ? mirlOK : read);
    Check("close the cache", qdxCloseSession(cache));
    const double ms = MsSince(start);
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) != 0) Fail("getrusage", errno);
    std::printf("%.2f %.3f\n", static_cast<double>(usage.ru_maxrss) / 1024, ms);
    return 0;
}

// Runs MeasureCacheOpen on root in a new process of this build.
void CacheOpenInChild(const std::string& root, double& mib, double& ms) {
    std::string text;
    if (!bench::RunChild(fs::canonical("/proc/self/exe").string(), {"--cache-open=" + root}, text) ||
        std::sscanf(text.c_str(), "%lf %lf", &mib, &ms) != 2)
        Fail("the measurement of a QDX open", 1);
}

// Grows the shared cache with rows of its layout until it holds mib MiB, but for a quarter of one:
// the open reads no cache of more than 32 MiB.
void GrowCache(const std::string& file, int mib) {
    sqlite3* db = nullptr;
    Check("open cache", sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    Check("begin", sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    sqlite3_stmt* insert = nullptr;
    Check("prepare insert",
          sqlite3_prepare_v2(db, "INSERT INTO domain_data (domain, subDomain, key, value) VALUES (1, ?, 'k', ?)", -1,
                             &insert, nullptr));
    const std::string value(300, 'v');
    const std::uintmax_t bytes = (static_cast<std::uintmax_t>(mib) << 20) - (256 << 10);
    for (int row = 0; fs::file_size(file) < bytes; ++row) {
        const std::string subDomain = "{S" + std::to_string(row) + "}";
        sqlite3_bind_text(insert, 1, subDomain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert into the cache", sqlite3_errcode(db));
        sqlite3_reset(insert);
        // The file grows as the transaction's pages leave SQLite's cache: a commit now and then.
        if (row % 200 == 199) {
            Check("commit", sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr));
        }
    }
    sqlite3_finalize(insert);
    Check("commit", sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

// One measurement in a root of its own; QUARNIX_ROOT is read once per process, so each is a
// process of its own.
Figures MeasureOnce(const Options& options) {
    std::string pattern = options.folder + "/quarnix-bench-backup-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", errno);
    const std::string root = pattern;
    fs::create_directories(root + "/tmp");
    fs::create_directories(root + "/Library/Application Support");
    ::setenv("QUARNIX_ROOT", root.c_str(), 1);
    MakeDatabases(options.rows);

    Figures figures;
    const std::string base = root + "/Library/Application Support/Orvex";
    figures.databaseKiB = static_cast<double>(fs::file_size(base + "/mirl/mirl.db")) / 1024;
    WriteCycle(0);  // warm: the backup folder and the caches
    figures.writeMs = TimeCycles(options.cycles, WriteCycle);
    figures.readMs = TimeCycles(options.cycles, ReadCycle);
    figures.qdxMs = TimeCycles(options.cycles, QdxCycle);
    figures.quickCheckMs = TimeCheck(base + "/backup/mirl.db", "PRAGMA quick_check(1)");
    figures.integrityCheckMs = TimeCheck(base + "/backup/mirl.db", "PRAGMA integrity_check(1)");
    TimeSyncs(base + "/backup", fs::file_size(base + "/backup/mirl.db"), figures);
    if (options.cacheMiB > 0) {
        CacheOpenInChild(root, figures.smallCacheMiB, figures.smallCacheMs);
        GrowCache(base + "/Orvex QDX/cache/cache.db", options.cacheMiB);
        CacheOpenInChild(root, figures.largeCacheMiB, figures.largeCacheMs);
    }
    fs::remove_all(root);
    return figures;
}

// Runs program --once with the options and reads its figures.
bool RunChild(const std::string& program, const Options& options, Figures& figures) {
    std::string text;
    return bench::RunChild(program,
                           {"--once", "--cycles=" + std::to_string(options.cycles),
                            "--rows=" + std::to_string(options.rows), "--folder=" + options.folder,
                            "--cache-mib=" + std::to_string(options.cacheMiB)},
                           text) &&
           std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &figures.databaseKiB,
                       &figures.writeMs, &figures.readMs, &figures.qdxMs, &figures.quickCheckMs,
                       &figures.integrityCheckMs, &figures.dataSyncMs, &figures.folderSyncMs, &figures.smallCacheMiB,
                       &figures.smallCacheMs, &figures.largeCacheMiB, &figures.largeCacheMs) == 12;
}

std::string Cell(const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> values;
    for (const Figures& run : runs) values.push_back(run.*field);
    const bench::Spread spread = bench::SpreadOf(values);
    char text[64];
    std::snprintf(text, sizeof text, "%7.3f / %7.3f", spread.min, spread.median);
    return text;
}

Options ParseOptions(int argc, char** argv, bool& once, std::string& cacheOpen) {
    Options options;
    once = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](const char* name) -> const char* {
            const std::size_t length = std::strlen(name);
            return argument.compare(0, length, name) == 0 ? argv[i] + length : nullptr;
        };
        if (argument == "--once") {
            once = true;
        } else if (const char* text = value("--against=")) {
            options.against = text;
        } else if (const char* text = value("--folder=")) {
            options.folder = text;
        } else if (const char* text = value("--repeats=")) {
            options.repeats = std::max(1, std::atoi(text));
        } else if (const char* text = value("--cycles=")) {
            options.cycles = std::max(1, std::atoi(text));
        } else if (const char* text = value("--rows=")) {
            options.rows = std::max(0, std::atoi(text));
        } else if (const char* text = value("--cache-mib=")) {
            options.cacheMiB = std::max(0, std::atoi(text));
        } else if (const char* text = value("--cache-open=")) {
            cacheOpen = text;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--against=OTHER-BUILD] [--repeats=N] [--cycles=N] [--rows=N] [--cache-mib=N] "
                         "[--folder=DIR]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "the database folders need root\n");
        return 1;
    }
    bool once = false;
    std::string cacheOpen;
    const Options options = ParseOptions(argc, argv, once, cacheOpen);
    if (!cacheOpen.empty()) return MeasureCacheOpen(cacheOpen);
    if (once) {
        const Figures f = MeasureOnce(options);
        std::printf("%.1f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.2f %.3f %.2f %.3f\n", f.databaseKiB, f.writeMs, f.readMs,
                    f.qdxMs, f.quickCheckMs, f.integrityCheckMs, f.dataSyncMs, f.folderSyncMs, f.smallCacheMiB,
                    f.smallCacheMs, f.largeCacheMiB, f.largeCacheMs);
        return 0;
    }

    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<Figures> mine, theirs;
    for (int repeat = 0; repeat < options.repeats; ++repeat) {
        // Turns alternate which build goes first, so neither always meets a warmer machine.
        for (int turn = 0; turn < 2; ++turn) {
            const bool mineNow = (turn == 0) == (repeat % 2 == 0);
            if (!mineNow && options.against.empty()) continue;
            Figures figures;
            if (!RunChild(mineNow ? self : options.against, options, figures)) {
                std::fprintf(stderr, "a measurement of %s failed\n", mineNow ? "this build" : options.against.c_str());
                return 1;
            }
            (mineNow ? mine : theirs).push_back(figures);
        }
    }

    std::printf("Mirl backup: ms per cycle, min / median of %d runs of %d cycles; Mirl file of %.0f KiB in %s\n",
                options.repeats, options.cycles, mine.front().databaseKiB, options.folder.c_str());
    std::printf("%-34s %19s %19s\n", "cycle", options.against.empty() ? "" : "other build", "this build");
    const struct {
        const char* name;
        double Figures::*field;
    } rows[] = {
        {"open, write one value, close", &Figures::writeMs},
        {"open, read one value, close", &Figures::readMs},
        {"QDX open and close", &Figures::qdxMs},
    };
    auto print = [&](const char* name, double Figures::*field) {
        std::printf("%-34s %19s %19s\n", name, options.against.empty() ? "" : Cell(theirs, field).c_str(),
                    Cell(mine, field).c_str());
    };
    for (const auto& row : rows) print(row.name, row.field);
    if (options.cacheMiB > 0) {
        std::printf("a process that opens the shared cache, reads a value and closes it; the cache as made (8 KiB) "
                    "and of %d MiB less 256 KiB:\n",
                    options.cacheMiB);
        print("peak memory, MiB, cache as made", &Figures::smallCacheMiB);
        print("peak memory, MiB, cache grown", &Figures::largeCacheMiB);
        print("milliseconds, cache as made", &Figures::smallCacheMs);
        print("milliseconds, cache grown", &Figures::largeCacheMs);
    }
    std::printf("steps of one copy (this build's run):\n");
    std::printf("%-34s %19s\n", "quick check of the copy", Cell(mine, &Figures::quickCheckMs).c_str());
    std::printf("%-34s %19s\n", "integrity check of the copy", Cell(mine, &Figures::integrityCheckMs).c_str());
    std::printf("%-34s %19s\n", "data sync of the copy", Cell(mine, &Figures::dataSyncMs).c_str());
    std::printf("%-34s %19s\n", "folder sync after the rename", Cell(mine, &Figures::folderSyncMs).c_str());
    return 0;
}
