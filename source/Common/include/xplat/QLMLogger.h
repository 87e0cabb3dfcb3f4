// The program's log file "/tmp/qlm.log" (under QUARNIX_ROOT): one entry a line, each stamped
// with the local time and the process id.
#pragma once

#include <cstdio>

extern const char* const kQLMLogFileMagicString;

void QLM_Logger_Start(bool emptyOversizedFile);
void QLM_Logger_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void QLM_Logger_Stamp();
void QLM_Logger_End();

bool IsQLMLogfileValid(const char* path);
int QLM_fgetline(FILE* stream, char* buffer, int size);
int QLM_exists(const char* path);
int QLM_unlink(const char* path);

void QLM_WallClock_Reset();
float QLM_WallClock_Time();

// The log path as this process uses it ("/tmp/qlm.log" under QUARNIX_ROOT).
const char* QLM_LogFilePath();

// Size above which QLM_Logger_Start(true) empties the log.
constexpr long long kQLMLogFileMaxSize = 5120000;
