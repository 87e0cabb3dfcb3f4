#include "NamedLock.h"

bool NamedLock::AcquireLock(const std::string&, boost::shared_ptr<NamedLock>&) { return false; }
bool NamedLock::IsLocked(const std::string&) { return true; }
NamedLock::NamedLock(const boost::shared_ptr<NamedLockPlat>& plat) : mPlat(plat) {}
NamedLock::~NamedLock() {}
