// Whole runs of the program whose failure is worded in the console user's language: the message
// the update manager receives and the texts of the retry alert.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "BundleRun.h"
#include "HostFixture.h"
#include "NamedLock.h"
#include "TestSupport.h"

namespace {

using testsupport::BundleRun;
using testsupport::RunOptions;
using testsupport::RunResult;

const char* const kMainXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Localization>\n"
    "  <String stringID=\"locBasePayloadError\">\n"
    "    <en_US>[productName]needs its base product.</en_US>\n"
    "    <fr_FR>[productName]exige son produit de base.</fr_FR>\n"
    "  </String>\n"
    "  <String stringID=\"locSetupRunningBody\">\n"
    "    <en_US>Quit the installer of [productName] first.</en_US>\n"
    "    <fr_FR>Quittez d'abord le programme d'installation de [productName].</fr_FR>\n"
    "  </String>\n"
    "  <String stringID=\"locRetry\"><en_US>Retry</en_US><fr_FR>R\xC3\xA9" "essayer</fr_FR></String>\n"
    "  <String stringID=\"locQuit\"><en_US>Quit</en_US><fr_FR>Quitter</fr_FR></String>\n"
    "</Localization>\n";

const char* const kInstalledCode = "{A0000000-0000-4000-8000-00000000000A}";
const char* const kMissingBaseCode = "{B0000000-0000-4000-8000-00000000000B}";
const char* const kPatchCode = "{C0000000-0000-4000-8000-00000000000C}";

// A patch folder whose one patch extends a product that is not installed (another one is), a
// "main.xml" in English and French, and a console user who prefers French.
class WordedRun : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(mRun.root());
        hostfixture::BaseProduct installed;
        installed.code = kInstalledCode;
        installed.sessionID = "{5E550000-0000-4000-8000-000000000001}";
        installed.collectionID = "{C0110000-0000-4000-8000-000000000001}";
        std::string error;
        ASSERT_TRUE(hostfixture::InstallBaseProduct(mRun.root(), installed, QUARNIX_TEST_HOST_PATH, error))
            << error;

        hostfixture::Patch patch;
        patch.code = kPatchCode;
        patch.name = "Viewer Fix";
        patch.version = "2.0.3";
        patch.parentCode = kMissingBaseCode;
        patch.parentName = "Orvex Viewer";
        hostfixture::AddPatch(mRun.patchFolder(), patch);

        testsupport::MakeDirs(mRun.patchFolder() + "/resources");
        testsupport::WriteFile(mRun.patchFolder() + "/resources/main.xml", kMainXML);

        testsupport::MakeDirs(PreferencesFolder());
        testsupport::WriteFile(PreferencesFolder() + "/.GlobalPreferences.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<plist version=\"1.0\"><dict><key>AppleLanguages</key>"
                               "<array><string>fr-CA</string><string>en</string></array>"
                               "</dict></plist>\n");
    }

    std::string PreferencesFolder() const { return mRun.root() + "/Users/nobody/Library/Preferences"; }

    void TearDown() override {
        // The run and this test made the installer locks' semaphores under the test root.
        hostfixture::RemoveLocks(mRun.root());
    }

    RunOptions SilentUnderUpdateManager(std::vector<std::string> args) const {
        RunOptions options;
        options.args = std::move(args);
        options.env["VANTREL_CLIENT_APP_PATH"] = "/Applications/Orvex Updater.app";
        options.env["QUARNIX_CONSOLE_USER"] = "nobody";
        return options;
    }

    BundleRun mRun;
};

TEST_F(WordedRun, FailedSilentRunReportsTheMessageInTheUsersLanguage) {
    const RunResult result = mRun.Run(SilentUnderUpdateManager({"--mode=silent"}));
    EXPECT_EQ(27, result.exitStatus) << result.out << result.err;
    EXPECT_EQ((std::vector<std::string>{
                  "{\"result\":4,\"message\":\"Viewer Fix 2.0.3 - Orvex Viewer : exige son produit de base.\"}"}),
              result.ReportLines());
}

TEST_F(WordedRun, WithoutAPreferenceFileTheLocaleSettingsChooseTheLanguage) {
    testsupport::RemoveTree(PreferencesFolder());
    struct Case {
        const char* lang;
        const char* message;
    };
    for (const Case& c : {Case{"fr_FR.UTF-8", "Viewer Fix 2.0.3 - Orvex Viewer : exige son produit de base."},
                          Case{"C.UTF-8", "Viewer Fix 2.0.3 - Orvex Viewer : needs its base product."}}) {
        testsupport::RemoveTree(mRun.reportPath());
        RunOptions options = SilentUnderUpdateManager({"--mode=silent"});
        options.env["LANG"] = c.lang;
        const RunResult result = mRun.Run(options);
        EXPECT_EQ(27, result.exitStatus) << c.lang << result.out << result.err;
        EXPECT_EQ((std::vector<std::string>{std::string("{\"result\":4,\"message\":\"") + c.message + "\"}"}),
                  result.ReportLines())
            << c.lang;
    }
}

TEST_F(WordedRun, RetryAlertOfTheSilentCallerCarriesTheLocalizedTexts) {
    boost::shared_ptr<NamedLock> setupLock;
    ASSERT_TRUE(NamedLock::AcquireLock("TORVSetupLock", setupLock));
    const std::string answers = mRun.root() + "/answers.txt";
    testsupport::WriteFile(answers, "default\nalternate\n");
    RunOptions options = SilentUnderUpdateManager({"--mode=silent", "--callerID=ZUV6"});
    options.env["QUARNIX_ALERT_ANSWERS"] = answers;

    const RunResult result = mRun.Run(options);
    EXPECT_EQ(34, result.exitStatus) << result.out << result.err;
    std::vector<std::string> alerts;
    for (const std::string& line : testsupport::SplitLines(result.err))
        if (line.rfind("Quarnix alert: ", 0) == 0) alerts.push_back(line);
    const std::string message = "Quittez d'abord le programme d'installation de Viewer Fix.";
    const std::string alert =
        "Quarnix alert: " + message + " [default: R\xC3\xA9" "essayer] [alternate: Quitter]";
    // Retry once, then quit.
    ASSERT_EQ(2u, alerts.size()) << result.err;
    for (const std::string& line : alerts) EXPECT_EQ(0u, line.rfind(alert, 0)) << line;
    EXPECT_EQ((std::vector<std::string>{"{\"result\":2,\"message\":\"" + message + "\"}"}),
              result.ReportLines());
}

}  // namespace
