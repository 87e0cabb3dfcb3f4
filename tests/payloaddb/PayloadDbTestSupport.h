// Shared fixture of the payload database tests: a temporary root with the database folders
// under it, and small helpers to look at the files with a connection of their own.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "DatabaseFiles.h"
#include "TestSupport.h"
#include "mirl.h"

namespace payloaddbtest {

class RootTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::string base() const;         // .../Library/Application Support/Orvex
    std::string mirlFile() const;     // base/mirl/mirl.db
    std::string backupFile() const;   // base/backup/mirl.db
    std::string qdxFile() const;      // base/Orvex QDX/qdx.db
    std::string cacheFile() const;    // base/Orvex QDX/cache/cache.db
    std::string backupFolder() const; // base/backup
    std::string lockFile() const;     // base/backup/refresh.lock

    // Opens a Mirl session that must succeed.
    mirliSession* openMirl();
    // A Mirl file with one payload and its backup, as a machine with an installed product has.
    void MakeMirlWithBackup();
    // Opens and closes a QDX session: every close refreshes the Mirl backup.
    void TouchQdx();
    // Writes one payload datum in a session of its own; the close refreshes the backup.
    void WriteAndClose(const char* value);
    // Ends this process's log (started by the test) and answers what it holds.
    std::string EndedLog() const;

    testsupport::TempDir mRoot{"payloaddb"};
};

// Rows of one statement on a file, through a connection of the test's own (columns joined
// with "|", SQL NULL as "<null>").
std::vector<std::string> Rows(const std::string& file, const std::string& sql);
using testsupport::DamageTableRoot;
using testsupport::ExecSql;
using testsupport::FolderNames;

// The entries of a null-terminated list.
std::vector<std::string> ListEntries(const char** list);

struct stat StatOf(const std::string& path);

// Runs action in a child process and answers its exit code, or -1 when it has not ended (it is
// then killed): an open that waits on a FIFO fails the test instead of hanging it. seconds is what
// the action may take on a machine at rest; the wait allows five times as much, so that only a
// child that never ends is told from one on a machine whose every core is busy.
int InChildWithin(int seconds, const std::function<int()>& action);
// Runs action as user 65534 in a child process; its exit code (an errno, 0 when it worked).
int AsNobody(const std::function<int()>& action);
// Runs sql on file as user 65534, in a child process: 0 when it worked.
int ExecAsNobody(const std::string& file, const std::string& sql);

}  // namespace payloaddbtest
