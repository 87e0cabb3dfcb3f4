// The outcome reports worded from a bundle's string table. A test program has no bundle of its
// own, so the reports are made by a copy of this program placed inside a bundle folder whose
// string table the test writes; the copy makes them before any test runs and ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CFStringUtilities.h"
#include "TestSupport.h"
#include "ZUVVantrelWrapper.h"

namespace {

const char* const kCopyMode = "QUARNIX_TEST_BUNDLED_REPORTS";

// Initialized before main, and so before any test. With the variable set, the process makes its
// four reports and leaves through _exit, which flushes no stdio buffers and runs no static
// destructors, so the reports must have been written out by then. Other files' globals may not be
// initialized yet at this point.
const bool kRanAsBundledCopy = [] {
    if (std::getenv(kCopyMode) == nullptr) return false;
    ZUVVantrelWrapper::reportUpToDate(UTF8StdStringToNSString("All patches are installed."));
    ZUVVantrelWrapper::reportUpdateFailed(UTF8StdStringToNSString("disk full"));
    ZUVVantrelWrapper::reportUpdateCancelled();
    ZUVVantrelWrapper::reportUpdateFailedTryAgain(UTF8StdStringToNSString("busy"));
    _exit(0);
}();

const char* const kTable =
    "\"UpToDate Title\" = \"Up to date\";\n"
    "\"Finish\" = \"Done\";\n"
    "\"Installing the patch title\" = \"Installing\";\n"
    "\"Update failed message\" = \"Failed: %@\";\n"
    "\"Update cancelled title\" = \"Cancelled\";\n"
    "\"Update cancelled message\" = \"Nothing changed.\";\n"
    "\"ZUV_reportUpdateFailedTryAgain\" = \"Try again: %@\";\n";

class BundledReports : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string contents = mDir / "Reporter.app/Contents";
        testsupport::MakeDirs(contents + "/MacOS");
        testsupport::MakeDirs(contents + "/Resources");
        testsupport::WriteFile(contents + "/Resources/Localizable.strings", kTable);
        mCopy = contents + "/MacOS/reporter";
        // On Linux this link leads to the running program's own file, however it was started.
        std::filesystem::copy_file("/proc/self/exe", mCopy);
        chmod(mCopy.c_str(), 0755);
        testsupport::MakeDirs(mDir / "root/tmp");
    }

    // Runs the copy (under the update manager when clientPath is not empty); its standard error.
    std::string RunCopy(const std::string& clientPath) {
        const std::string errPath = mDir / "stderr.txt";
        // The variables and the redirected standard error are set in the child alone, so nothing
        // carries over into the test process or the next RunCopy.
        pid_t pid = fork();
        if (pid == 0) {
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            setenv(kCopyMode, "1", 1);
            setenv("QUARNIX_ROOT", (mDir / "root").c_str(), 1);
            setenv("VANTREL_REPORT_FILE", ReportPath().c_str(), 1);
            unsetenv("QUARNIX_ALERT_ANSWERS");
            if (clientPath.empty())
                unsetenv("VANTREL_CLIENT_APP_PATH");
            else
                setenv("VANTREL_CLIENT_APP_PATH", clientPath.c_str(), 1);
            // Returns only on failure; the _exit(127) after it then fails the status check below
            // and keeps the child from going on as a second test runner.
            execl(mCopy.c_str(), mCopy.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return testsupport::ReadFile(errPath);
    }
    std::string ReportPath() const { return mDir / "report.jsonl"; }
    std::string Reports() const {
        // The report file may never have been made, as when no update manager is there to read it;
        // that counts as no reports.
        return std::filesystem::exists(ReportPath()) ? testsupport::ReadFile(ReportPath()) : std::string();
    }

    testsupport::TempDir mDir;
    std::string mCopy;
};

TEST_F(BundledReports, StartedByHandEachReportIsAWordedPanel) {
    EXPECT_FALSE(kRanAsBundledCopy);
    // Each line is title, message and button, so "Failed: %@" with "disk full" becomes
    // "Installing: Failed: disk full [Done]". The fourth report shows the same panel as a cancel,
    // and its "busy" appears nowhere.
    EXPECT_EQ(RunCopy(""),
              "Quarnix panel: Up to date: All patches are installed. [Done]\n"
              "Quarnix critical panel: Installing: Failed: disk full [Done]\n"
              "Quarnix critical panel: Cancelled: Nothing changed. [Done]\n"
              "Quarnix critical panel: Cancelled: Nothing changed. [Done]\n");
    EXPECT_EQ(Reports(), "");
}

TEST_F(BundledReports, UnderTheUpdateManagerTheMessagesAreWorded) {
    EXPECT_EQ(RunCopy("/Applications/Updater.app"), "");
    // Here the failure carries the bare "disk full" without the table's "Failed: " wording, while
    // the fourth report does use its own entry. The last two share result 2 and differ only in the
    // message.
    EXPECT_EQ(Reports(),
              "{\"result\":0,\"message\":null}\n"
              "{\"result\":4,\"message\":\"disk full\"}\n"
              "{\"result\":2,\"message\":\"Nothing changed.\"}\n"
              "{\"result\":2,\"message\":\"Try again: busy\"}\n");
}

}  // namespace
