// Database files as a test changes them behind the program's back: statements run through a
// connection of the test's own, and the damage a failing disk or a stray write leaves.
#pragma once

#include <string>

namespace testsupport {

// Runs statements on the file through a connection of the test's own; fails the test on error.
void ExecSql(const std::string& file, const std::string& sql);

// Overwrites the first 64 bytes of the root page of table with 0xff, keeping the file's size
// and every other page: the header and the schema still read, the table does not.
void DamageTableRoot(const std::string& file, const std::string& table);

}  // namespace testsupport
