#include <gtest/gtest.h>

#include "TessalConstants.h"
#include "TestSupport.h"
#include "UninstallScriptsLocation.h"

TEST(SharedNames, InstallerLockNamesMatchTheInstallerHost) {
    // Case and spelling must be exact: they key the same named locks as the installer host.
    EXPECT_EQ(TessalConstants::kSetupLockName, "TORVSetupLock");
    EXPECT_EQ(TessalConstants::kBootstrapperLockName, "TORVBootstrapperLock");
    EXPECT_EQ(TessalConstants::kPatchLockName, "TORVPatchLock");
}

TEST(SharedNames, UninstallScriptsFolderLiesUnderTheRoot) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    EXPECT_EQ(UninstallScriptsFolder(), root.path() + "/Library/Application Support/Orvex/Uninstall");
}
