/*
 * Implements the shared fixture and helpers of the payload database tests. The fixture hands its
 * temporary root to the test support before a session opens, and its paths and session helpers all
 * work below that root. The free functions look at the result from outside: over a separate SQLite
 * connection, through lstat, or from a child process that can give up its root rights. Of what
 * happens in a child, only the exit code comes back.
 */
#include "PayloadDbTestSupport.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QLMLogger.h"

namespace payloaddbtest {

// A derived fixture with its own SetUp must call this one first, before it opens a session.
void RootTest::SetUp() { testsupport::UseRoot(mRoot.path()); }

std::string RootTest::base() const { return mRoot.path() + "/Library/Application Support/Orvex"; }
std::string RootTest::mirlFile() const { return base() + "/mirl/mirl.db"; }
std::string RootTest::backupFile() const { return base() + "/backup/mirl.db"; }
std::string RootTest::qdxFile() const { return base() + "/Orvex QDX/qdx.db"; }
std::string RootTest::cacheFile() const { return base() + "/Orvex QDX/cache/cache.db"; }
std::string RootTest::backupFolder() const { return base() + "/backup"; }
std::string RootTest::lockFile() const { return backupFolder() + "/refresh.lock"; }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// callers still have to check for null.
mirliSession* RootTest::openMirl() {
    mirliSession* session = nullptr;
    EXPECT_EQ(mirlOpenSession(&session), mirlOK);
    return session;
}

// ASSERT leaves only this helper, so a test goes on after a failure in here unless it checks for
// one. The final comparison shows that closing the session has made the backup equal to the file,
// byte for byte.
void RootTest::MakeMirlWithBackup() {
    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->store->queryNR("INSERT INTO torv_payload (payloadID, productFamily, productName, version, "
                                      "signature) VALUES ('%q', 'F', 'N', '1.0', 'S')",
                                      "{P}"),
              mirlOK);
    ASSERT_EQ(mirlCloseSession(session), mirlOK);
    ASSERT_EQ(testsupport::ReadFile(backupFile()), testsupport::ReadFile(mirlFile()));
}

void RootTest::TouchQdx() {
    mirliSession* qdx = nullptr;
    ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
    ASSERT_EQ(qdxCloseSession(qdx), mirlOK);
}

// Needs the payload {P} that MakeMirlWithBackup adds; without it the insert trigger on
// payload_data refuses the row.
void RootTest::WriteAndClose(const char* value) {
    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(mirlSetPayloadData(session, "{P}", 0, "INSTALLDIR", value), mirlOK);
    ASSERT_EQ(mirlCloseSession(session), mirlOK);
}

std::string RootTest::EndedLog() const {
    QLM_Logger_End();
    return testsupport::ReadFile(mRoot.path() + "/tmp/qlm.log");
}

std::vector<std::string> Rows(const std::string& file, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    // Opened read-only, so a missing file is reported as a failure and not created empty.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file;
        // A failed open can still leave a handle that has to be closed; closing a null handle does
        // nothing.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        sqlite3_close(db);
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            if (column > 0) row += "|";
            // The pointer is good only until the next step, so the text is appended to row at
            // once. A NULL column gives a null pointer, as in "P1|7|nothing|<null>".
            const unsigned char* text = sqlite3_column_text(statement, column);
            row += text ? reinterpret_cast<const char*>(text) : "<null>";
        }
        rows.push_back(row);
    }
    // The statement goes before the connection: sqlite3_close refuses to close while a statement
    // is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

std::vector<std::string> ListEntries(const char** list) {
    std::vector<std::string> entries;
    for (const char** entry = list; entry != nullptr && *entry != nullptr; ++entry)
        entries.push_back(*entry);
    return entries;
}

struct stat StatOf(const std::string& path) {
    // lstat describes a symbolic link itself and not its target. After a failure the caller gets a
    // zeroed struct.
    struct stat info = {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

int InChildWithin(int seconds, const std::function<int()>& action) {
    pid_t child = ::fork();
    if (child < 0) return -3;
    // _exit skips the exit handlers and buffered output copied from the parent, which would
    // otherwise run or appear twice. A gtest failure inside action is not seen by the parent.
    if (child == 0) _exit(action());
    const int kLoadedMachineFactor = 5;
    // Polls every 10 ms, so 100 rounds make a second: 30 seconds allow 30 * 5 * 100 = 15000
    // rounds, about 150 seconds.
    for (int waited = 0; waited < seconds * kLoadedMachineFactor * 100; ++waited) {
        int status = 0;
        // A child ended by a signal gives -2, and a failed fork above gives -3, so neither can be
        // taken for an exit code.
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

int AsNobody(const std::function<int()>& action) {
    return InChildWithin(30, [&] {
        // The groups go before the user ID, because a process that is no longer root may not
        // change them. 99 means the change failed and action did not run.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            return 99;
        return action();
    });
}

int ExecAsNobody(const std::string& file, const std::string& sql) {
    return AsNobody([&] {
        // The database is opened inside the child, so the access check is made for user 65534 and
        // no SQLite connection is carried across a fork.
        sqlite3* db = nullptr;
        int result = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (result == SQLITE_OK) result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return result == SQLITE_OK ? 0 : 1;
    });
}

}  // namespace payloaddbtest
