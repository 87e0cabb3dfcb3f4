#include <sys/stat.h>

#include "PayloadDbTestSupport.h"

using namespace payloaddbtest;

namespace {

class SessionTest : public RootTest {};

TEST_F(SessionTest, FreshRootCreatesMirlAtSchemaVersionTwo) {
    mirliSession* session = openMirl();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(mirlCloseSession(session), mirlOK);
    EXPECT_EQ(Rows(mirlFile(), "SELECT key, value FROM qdx_meta ORDER BY key"),
              (std::vector<std::string>{"schema_compatibility_version|1", "schema_version|2"}));
    EXPECT_EQ(testsupport::ReadFile(backupFile()), testsupport::ReadFile(mirlFile()));
}

}  // namespace
