// A real engine on a real patch folder for the published methods: inside a fresh QUARNIX_ROOT, a
// base product installed in one installer session with the stand-in installer host, patches of
// every install state, a suite description hiding one of them, "resources/main.xml", and the
// console user "nobody" preferring French.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InstallerEngine.h"
#include "RecordingUIController.h"
#include "TessalUserInterfaceJSPublisher.h"
#include "TestSupport.h"

namespace uiengine {

extern const char* const kBaseCode;
extern const char* const kFixCode;         // applies: "Suite Fix 1.0.1"
extern const char* const kHiddenCode;      // applies, hidden by the suite description
extern const char* const kOrphanCode;      // its base product is not installed
extern const char* const kSupersededCode;  // a higher patch is installed
extern const char* const kSessionID;

class UIEngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Records the base product as installed in session kSessionID with the stand-in host.
    void InstallBase();
    // A patch of the base product in the patch folder.
    void AddPatch(const char* code, const std::string& name, const std::string& totalSize = "1048576",
                  const std::vector<std::string>& blockingProcesses = {});
    // The base product and the standard patches; the engine is made on the first call.
    void AddStandardPatches();
    std::string PatchFolder() const { return mDir / "root/patch"; }
    std::string Root() const { return mDir / "root"; }
    TessalUserInterfaceJSPublisher& Publisher();
    std::string Call(const std::string& name, const std::vector<std::string>& args = {});
    bool Logged(const std::string& message) const;

    testsupport::TempDir mDir;
    testsupport::RecordingUIController mWindow;
    std::unique_ptr<InstallerEngine> mEngine;
    std::unique_ptr<TessalUserInterfaceJSPublisher> mPublisher;
};

}  // namespace uiengine
