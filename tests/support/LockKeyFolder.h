// The folder that keys a test root's named locks. A lock's key is ftok of the root's "tmp" with
// the name's CRC-32, and ftok keeps only the low 8 bits of the folder's device number and the low
// 16 bits of its inode number: two test roots that exist at the same time can share every key,
// and a root can share the machine's own "/tmp" keys. A test whose root shares keys with another
// one's would see that test's locks held, or remove its semaphores.
#pragma once

#include <string>

namespace testsupport {

// Makes folder (and the folders above it) so that its lock keys are its own: no other folder made
// here, by this or any other test process of this user, that still holds its reservation, and not
// the machine's "/tmp", has the same low bits of device and inode. The reservation is a lock on a
// file of the user's own, held until this process ends. Throws std::runtime_error when no such
// folder can be made.
void MakeLockKeyFolder(const std::string& folder);

}  // namespace testsupport
