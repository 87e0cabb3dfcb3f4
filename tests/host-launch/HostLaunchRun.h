// What the launch tests share: a temporary root, the helper that launches a probe as a run
// launches its host, and what the record says afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace hostlaunch {

// Whether anything (a link too) stands at path.
bool Exists(const std::string& path);
// Waits until ready() answers true, checking every 5 ms; false when timeoutMs passed first.
bool WaitUntil(const std::function<bool()>& ready, int timeoutMs);

// One start of the probe as it recorded itself.
struct ProbeStart {
    pid_t pid = -1;
    bool recorded = false;  // the record named it as it began
    bool ownSession = false;
};

class HostLaunch : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts "host_launch_helper launch RELEASE STARTS [STEP]" and waits for its "launching".
    void StartHelper(const std::string& killStep = "");
    // Waits for the helper's end: its exit status, 128 plus the signal that ended it.
    int WaitForHelper();
    // The record's path under the root, and the probe's starts so far.
    std::string RecordPath() const;
    std::vector<ProbeStart> Starts() const;
    // Waits until every process the helper left behind has ended: this process takes them over
    // (it is their subreaper), the launched probe and a child that never executed alike.
    void WaitForWhatTheHelperLeft();
    std::string Log() const;

    testsupport::TempDir mRoot{"quarnix-host-launch"};
    std::string mRelease;  // the probe waits while this file exists
    std::string mStarts;
    pid_t mHelper = -1;
};

}  // namespace hostlaunch
