// Fixture of the tests on the shared cache folder: a root-only file another user must never reach
// through the cache (victim), and a QDX whose recorded datum a run must still read.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PayloadDbTestSupport.h"
#include "QLMLogger.h"

namespace payloaddbtest {

class CacheFolderTest : public RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        ASSERT_EQ(::chmod(mRoot.path().c_str(), 0755), 0);
        victim = mRoot.path() + "/victim";
        testsupport::WriteFile(victim, "secret");
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    }

    // Starts the log and records the configuration path that OpenReadAndCloseQdx reads.
    void RecordConfigInQdx() {
        QLM_Logger_Start(true);
        mirliSession* qdx = nullptr;
        ASSERT_EQ(qdxOpenSession(&qdx), mirlOK);
        ASSERT_EQ(qdxSetDomainData(qdx, 1, "{B}", "ZNQConfigPath", "/config"), mirlOK);
        ASSERT_EQ(qdxCloseSession(qdx), mirlOK);
    }

    void ExpectVictimUntouched(const std::string& what) {
        EXPECT_TRUE(testsupport::ReadFile(victim) == "secret") << what;
        struct stat info = StatOf(victim);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << what;
        EXPECT_EQ(info.st_uid, 0u) << what;
    }

    std::string victim;
};

// The QDX open, a read of its data and its close, in a child bounded in time: 0 when all worked.
inline int OpenReadAndCloseQdx() {
    mirliSession* qdx = nullptr;
    if (qdxOpenSession(&qdx) != mirlOK || qdx == nullptr) return 10;
    const char* value = nullptr;
    if (qdxGetDomainData(qdx, 1, "{B}", "ZNQConfigPath", &value) != mirlOK) return 11;
    if (std::string(value) != "/config") return 12;
    return qdxCloseSession(qdx) == mirlOK ? 0 : 13;
}

}  // namespace payloaddbtest
