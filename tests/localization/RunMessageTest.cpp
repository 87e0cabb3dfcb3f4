// Whole runs of the program whose failure is worded in the console user's language (in English
// when the patch folder's texts lack it): the message the update manager receives and the texts
// of the retry alert.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <map>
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

// The text follows [productName] without a space because the replacement can bring its own
// separator: in the base message it becomes "Viewer Fix 2.0.3 - Orvex Viewer : ", in the alert
// just "Viewer Fix". The literal is split after \xA9 since the hex escape would otherwise take the
// e of "essayer" as another digit.
const char* const kMainXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Localization>\n"
    "  <String stringID=\"locBasePayloadError\">\n"
    "    <en_US>[productName]needs its base product.</en_US>\n"
    "    <fr_FR>[productName]exige son produit de base.</fr_FR>\n"
    "    <de_DE>[productName]braucht sein Basisprodukt.</de_DE>\n"
    "  </String>\n"
    "  <String stringID=\"locSetupRunningBody\">\n"
    "    <en_US>Quit the installer of [productName] first.</en_US>\n"
    "    <fr_FR>Quittez d'abord le programme d'installation de [productName].</fr_FR>\n"
    "    <de_DE>Beenden Sie zuerst das Installationsprogramm von [productName].</de_DE>\n"
    "  </String>\n"
    "  <String stringID=\"locRetry\"><en_US>Retry</en_US><fr_FR>R\xC3\xA9" "essayer</fr_FR>"
    "<de_DE>Wiederholen</de_DE></String>\n"
    "  <String stringID=\"locQuit\"><en_US>Quit</en_US><fr_FR>Quitter</fr_FR><de_DE>Beenden</de_DE></String>\n"
    "</Localization>\n";

const char* const kEnglishBaseMessage = "Viewer Fix 2.0.3 - Orvex Viewer : needs its base product.";
const char* const kFrenchBaseMessage = "Viewer Fix 2.0.3 - Orvex Viewer : exige son produit de base.";
const char* const kGermanBaseMessage = "Viewer Fix 2.0.3 - Orvex Viewer : braucht sein Basisprodukt.";

// The user's language settings of one run: the locale variables, and the "AppleLanguages" list
// of the preference file (none when empty).
struct LanguageSettings {
    const char* name;
    std::map<std::string, std::string> locale;
    std::vector<std::string> appleLanguages;
};

// The patch's parent is the B code while the A code is installed, so the base check fails on the
// code and not because no product is installed at all.
const char* const kInstalledCode = "{A0000000-0000-4000-8000-00000000000A}";
const char* const kMissingBaseCode = "{B0000000-0000-4000-8000-00000000000B}";
const char* const kPatchCode = "{C0000000-0000-4000-8000-00000000000C}";

// A patch folder whose one patch extends a product that is not installed (another one is), a
// "main.xml" in English and French, and a console user who prefers French.
class WordedRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The retry test takes a lock in this process, and lock keys derive from the tmp folder
        // under the root, so both sides must use the same root or the run would not see the lock
        // as held.
        testsupport::UseRoot(mRun.root());
        hostfixture::BaseProduct installed;
        installed.code = kInstalledCode;
        installed.sessionID = "{5E550000-0000-4000-8000-000000000001}";
        installed.collectionID = "{C0110000-0000-4000-8000-000000000001}";
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no run starts against a
        // half-made root.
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

        // The default for a test that does not call WithLanguage: fr-CA has no text of its own and
        // is served by fr_FR.
        UsePreferredLanguages({"fr-CA", "en"});
    }

    // The user "nobody" must match QUARNIX_CONSOLE_USER in SilentUnderUpdateManager, since these
    // are meant to be the console user's preferences.
    std::string PreferencesFolder() const { return mRun.root() + "/Users/nobody/Library/Preferences"; }

    // The console user's preference file with the given "AppleLanguages" list; none when empty.
    void UsePreferredLanguages(const std::vector<std::string>& languages) {
        // Cleared before the check for an empty list, so that an empty list also removes the file
        // left by SetUp or by the case before.
        testsupport::RemoveTree(PreferencesFolder());
        if (languages.empty()) return;
        std::string list;
        // Tags go into the XML unescaped, so pass plain language tags.
        for (const std::string& language : languages) list += "<string>" + language + "</string>";
        testsupport::MakeDirs(PreferencesFolder());
        testsupport::WriteFile(PreferencesFolder() + "/.GlobalPreferences.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<plist version=\"1.0\"><dict><key>AppleLanguages</key>"
                               "<array>" + list + "</array></dict></plist>\n");
    }

    // Options for a run with the settings; LANG is the fixture's C.UTF-8 unless they set it.
    RunOptions WithLanguage(RunOptions options, const LanguageSettings& settings) {
        // Besides changing its copy of the options, this rewrites the preference file on disk,
        // where the latest call wins: call it just before the run it is meant for.
        UsePreferredLanguages(settings.appleLanguages);
        for (const auto& variable : settings.locale) options.env[variable.first] = variable.second;
        // The cases of a test share one root and each expects exactly one report line, so the line
        // of the run before must not remain.
        testsupport::RemoveTree(mRun.reportPath());
        return options;
    }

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
    // No language settings are passed, so the preference list from SetUp decides; the fixture's
    // LANG of C.UTF-8 alone would give English.
    const RunResult result = mRun.Run(SilentUnderUpdateManager({"--mode=silent"}));
    EXPECT_EQ(27, result.exitStatus) << result.out << result.err;
    EXPECT_EQ((std::vector<std::string>{
                  "{\"result\":4,\"message\":\"Viewer Fix 2.0.3 - Orvex Viewer : exige son produit de base.\"}"}),
              result.ReportLines());
}

TEST_F(WordedRun, ReportIsWordedInTheFirstOfTheUsersLanguagesTheTextsHaveElseInEnglish) {
    struct Case {
        LanguageSettings settings;
        const char* message;
    };
    // The two kinds of list differ: the preferences it, fr give English although French comes
    // second and LANG asks for it, while LANGUAGE=es:de passes over es, which has no text, and
    // gives German.
    const Case cases[] = {
        {{"LANG=fr_FR.UTF-8", {{"LANG", "fr_FR.UTF-8"}}, {}}, kFrenchBaseMessage},
        {{"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, {}}, kEnglishBaseMessage},
        // Languages the texts lack: English, never a blank message.
        {{"LANG=es_ES.UTF-8", {{"LANG", "es_ES.UTF-8"}}, {}}, kEnglishBaseMessage},
        {{"preference it, fr", {{"LANG", "fr_FR.UTF-8"}}, {"it", "fr"}}, kEnglishBaseMessage},
        {{"LANGUAGE=es:de", {{"LANGUAGE", "es:de"}, {"LANG", "es_ES.UTF-8"}}, {}}, kGermanBaseMessage},
        // The C locale is English whatever else is set.
        {{"LC_ALL=C", {{"LC_ALL", "C"}, {"LANGUAGE", "fr"}, {"LANG", "fr_FR.UTF-8"}}, {}}, kEnglishBaseMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.name);
        const RunResult result = mRun.Run(WithLanguage(SilentUnderUpdateManager({"--mode=silent"}), c.settings));
        EXPECT_EQ(27, result.exitStatus) << result.out << result.err;
        EXPECT_EQ((std::vector<std::string>{std::string("{\"result\":4,\"message\":\"") + c.message + "\"}"}),
                  result.ReportLines());
    }
}

TEST_F(WordedRun, RetryAlertOfTheSilentCallerCarriesTheTextsOfTheUsersLanguageElseEnglishOnes) {
    struct Case {
        LanguageSettings settings;
        std::string message;
        std::string buttons;
    };
    // The default button carries locRetry and the alternate one locQuit. The row for the
    // preference "it" sets no locale variable, so LANG stays C.UTF-8.
    const Case cases[] = {
        {{"preference fr-CA", {}, {"fr-CA", "en"}},
         "Quittez d'abord le programme d'installation de Viewer Fix.",
         "[default: R\xC3\xA9" "essayer] [alternate: Quitter]"},
        {{"LANG=es_ES.UTF-8", {{"LANG", "es_ES.UTF-8"}}, {}},
         "Quit the installer of Viewer Fix first.",
         "[default: Retry] [alternate: Quit]"},
        {{"preference it", {}, {"it"}}, "Quit the installer of Viewer Fix first.", "[default: Retry] [alternate: Quit]"},
        {{"LANGUAGE=es:de", {{"LANGUAGE", "es:de"}, {"LANG", "es_ES.UTF-8"}}, {}},
         "Beenden Sie zuerst das Installationsprogramm von Viewer Fix.",
         "[default: Wiederholen] [alternate: Beenden]"},
    };
    boost::shared_ptr<NamedLock> setupLock;
    // Held by this process through all the cases, so a run still finds the lock taken when it
    // retries. The local pointer gives it back when the test body ends, before TearDown removes
    // the semaphores.
    ASSERT_TRUE(NamedLock::AcquireLock("TORVSetupLock", setupLock));
    const std::string answers = mRun.root() + "/answers.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.name);
        // Retry once, then quit.
        testsupport::WriteFile(answers, "default\nalternate\n");
        RunOptions options = WithLanguage(SilentUnderUpdateManager({"--mode=silent", "--callerID=ZUV6"}), c.settings);
        options.env["QUARNIX_ALERT_ANSWERS"] = answers;

        const RunResult result = mRun.Run(options);
        EXPECT_EQ(34, result.exitStatus) << result.out << result.err;
        std::vector<std::string> alerts;
        // Error output may hold other lines; rfind from position 0 tests the prefix alone.
        for (const std::string& line : testsupport::SplitLines(result.err))
            if (line.rfind("Quarnix alert: ", 0) == 0) alerts.push_back(line);
        const std::string alert = "Quarnix alert: " + c.message + " " + c.buttons;
        // Two answers, two alerts: "default" retries, meets the lock still held and raises the
        // alert again, then "alternate" quits.
        ASSERT_EQ(2u, alerts.size()) << result.err;
        // Matched as a prefix, so what a line holds after the buttons is left open.
        for (const std::string& line : alerts) EXPECT_EQ(0u, line.rfind(alert, 0)) << line;
        // The retry adds no report of its own: one line stands for the whole run and repeats the
        // alert's message in the same language.
        EXPECT_EQ((std::vector<std::string>{"{\"result\":2,\"message\":\"" + c.message + "\"}"}),
                  result.ReportLines());
    }
}

}  // namespace
