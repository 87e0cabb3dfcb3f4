// The record of the installer host a run started: its process id and start time, kept beside the
// guard of the named locks from before the host executes until it has ended, so that no moment of
// a launch (the host started, its setup lock not yet taken, the run that started it gone) leaves
// the session looking free to a later run.
#pragma once

#include <sys/types.h>

namespace InstallerHostRecord {

// The record's file name in the folder of this user's lock guard (NamedLockGuard::OpenFolder:
// "/run/quarnix" for root, under QUARNIX_ROOT), where no other user can make, change or remove a
// name.
extern const char* const kFileName;

// Records pid, a child of this process that waits before executing its program, as the installer
// host at work; the record replaces whatever stood at its name, whole or not at all. True once it
// names pid; false (with a log line) when it cannot be written: the child must then not run.
bool Write(pid_t pid);

// Clears the record once the host it names has ended; a record of pid whose process still lives,
// or of another process, is left as it is.
void Clear(pid_t pid);

// True when the record names a host still at work: a process of the recorded id and start time
// that has not ended (*host is then its id). A record of a host that has ended is cleared, and
// anything at the record's name that is not a record of this user's own (a link, no regular file,
// another owner, a second name, rights for group or others, other text) is taken for none and
// removed, each with a log line.
bool HostAtWork(pid_t* host = nullptr);

// For tests that end a process at each step of writing and clearing the record: hook is called
// with the step's name. None in a run.
using StepHook = void (*)(const char* step);
void SetStepHook(StepHook hook);

}  // namespace InstallerHostRecord
