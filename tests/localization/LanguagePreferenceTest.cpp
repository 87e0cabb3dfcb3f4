// The interface language chosen from the console user's "AppleLanguages" preference, else from
// the locale settings, end to end: preference file or environment, locale code, interface
// language and the strings read from "main.xml", in English where they lack the language.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FolderResolver.h"
#include "InstallerEngine.h"
#include "LocalizationUtilties.h"
#include "QLMLogger.h"
#include "TestSupport.h"
#include "XMLParserNative.h"

namespace {

using Dictionary = std::map<std::string, std::string>;

const char* const kPreferencesUnderHome = "/Library/Preferences/.GlobalPreferences.plist";

const char* const kMainXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Localization>\n"
    "  <String stringID=\"locGreeting\">\n"
    "    <en_US>Hello</en_US><fr_FR>Bonjour</fr_FR><pt_BR>Ol\xC3\xA1</pt_BR>\n"
    "    <zh_TW>traditional</zh_TW><zh_CN>simplified</zh_CN><de_DE>Hallo</de_DE>\n"
    "    <nb_NO>Hei</nb_NO>\n"
    "  </String>\n"
    "  <String stringID=\"locQuit\"><en_US>Quit</en_US><fr_FR>Quitter</fr_FR></String>\n"
    "</Localization>\n";

const char* const kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Sets the locale variables to the given values and unsets the others.
void UseLocaleSettings(const std::map<std::string, std::string>& values) {
    for (const char* name : kLocaleVariables) {
        const auto value = values.find(name);
        if (value == values.end())
            unsetenv(name);
        else
            setenv(name, value->second.c_str(), 1);
    }
}

std::string HomeOfThisProcess() {
    struct passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_dir : "";
}

// A preferences document whose "AppleLanguages" value is the given property-list XML.
std::string PreferencesWith(const std::string& appleLanguagesXML) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>AppleLocale</key><string>en_US</string>\n" +
           (appleLanguagesXML.empty() ? std::string()
                                      : "<key>AppleLanguages</key>" + appleLanguagesXML + "\n") +
           "</dict></plist>\n";
}

std::string LanguageList(const std::vector<std::string>& languages) {
    std::string xml = "<array>";
    for (const std::string& language : languages) xml += "<string>" + language + "</string>";
    return xml + "</array>";
}

// A patch folder with "resources/main.xml" inside a fresh root, the console user "nobody", whose
// home is "/Users/nobody" under the root (not the home of its account entry).
class LanguagePreference : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(mRoot.path());
        setenv("QUARNIX_CONSOLE_USER", "nobody", 1);
        UseLocaleSettings({});
        testsupport::MakeDirs(mRoot.path() + mConsoleHome + "/Library/Preferences");
        testsupport::MakeDirs(mPatchFolder + "/resources");
        testsupport::WriteFile(mPatchFolder + "/resources/main.xml", kMainXML);
    }

    std::string ConsolePreferencesFile() const { return mRoot.path() + mConsoleHome + kPreferencesUnderHome; }

    void SetConsolePreferences(const std::string& document) {
        testsupport::WriteFile(ConsolePreferencesFile(), document);
    }

    std::string Greeting() {
        InstallerEngine engine(mPatchFolder);
        Dictionary dictionary;
        EXPECT_TRUE(LocalizationUtilities::GetDictionaryForLanguage(&engine, dictionary));
        EXPECT_EQ(dictionary["locGreeting"],
                  LocalizationUtilities::GetStringForLanguage(&engine, "locGreeting"));
        return dictionary["locGreeting"];
    }

    static std::string UserLanguage() {
        std::string language = "unchanged";
        EXPECT_TRUE(LocalizationUtilities::GetUserInterfaceLanguage(language));
        return language;
    }

    testsupport::TempDir mRoot;
    std::string mPatchFolder = mRoot / "patch";
    std::string mConsoleHome = "/Users/nobody";
};

TEST_F(LanguagePreference, FirstPreferredLanguageChoosesTheTexts) {
    struct Case {
        std::string appleLanguages;  // property-list XML of the value, "" for no key
        std::string localeCode;
        std::string greeting;
    };
    const std::vector<Case> cases = {
        {LanguageList({"fr"}), "fr_FR", "Bonjour"},
        {LanguageList({"fr-CA", "de"}), "fr_CA", "Bonjour"},
        {LanguageList({"pt-PT"}), "pt_PT", "Ol\xC3\xA1"},
        {LanguageList({"zh-Hant"}), "zh_TW", "traditional"},
        {LanguageList({"zh-Hans"}), "zh_CN", "simplified"},
        {LanguageList({"nn"}), "nn_NO", "Hei"},
        {LanguageList({"en-GB"}), "en_GB", "Hello"},
        {LanguageList({"de"}), "de_DE", "Hallo"},
        {LanguageList({"de-DE"}), "en_US", "Hello"},
        {LanguageList({"French"}), "en_US", "Hello"},
        {LanguageList({"xx", "fr"}), "en_US", "Hello"},
        // A first language the texts lack reads in the default language, not in a later one.
        {LanguageList({"it", "fr"}), "it_IT", "Hello"},
        {LanguageList({}), "en_US", "Hello"},
        {"<array><integer>7</integer><string>fr</string></array>", "en_US", "Hello"},
        {"<string>fr</string>", "en_US", "Hello"},
        {"<dict><key>fr</key><string>fr</string></dict>", "en_US", "Hello"},
        {"", "en_US", "Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appleLanguages);
        SetConsolePreferences(PreferencesWith(c.appleLanguages));
        EXPECT_EQ(c.localeCode, UserLanguage());
        EXPECT_EQ(c.greeting, Greeting());
    }
}

TEST_F(LanguagePreference, LocaleSettingsChooseWhenNoPreferenceNamesALanguage) {
    using Settings = std::map<std::string, std::string>;
    struct Case {
        Settings locale;
        std::string localeCode;
        std::string greeting;
    };
    const std::vector<Case> cases = {
        {{{"LANG", "fr_FR.UTF-8"}}, "fr_FR", "Bonjour"},
        {{{"LANG", "C.UTF-8"}}, "en_US", "Hello"},
        {{{"LANG", "POSIX"}}, "en_US", "Hello"},
        {{}, "en_US", "Hello"},
        // The table knows some languages by their letters only, some by region as well.
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE", "Hallo"},
        {{{"LANG", "de_AT"}}, "de_DE", "Hallo"},
        {{{"LANG", "pt_PT.ISO-8859-1"}}, "pt_PT", "Ol\xC3\xA1"},
        {{{"LANG", "zh_HK.UTF-8"}}, "zh_TW", "traditional"},
        {{{"LANG", "fr_CA.UTF-8@euro"}}, "fr_CA", "Bonjour"},
        {{{"LANG", "sr_RS.UTF-8"}}, "en_US", "Hello"},
        // The locale is the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
        {{{"LC_MESSAGES", "nb_NO.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "nb_NO", "Hei"},
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, "de_DE", "Hallo"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "de_DE.UTF-8"}}, "de_DE", "Hallo"},
        // A C or POSIX locale means the default language, whatever else is set.
        {{{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}, "en_US", "Hello"},
        {{{"LC_ALL", "POSIX"}, {"LANGUAGE", "fr"}, {"LANG", "fr_FR.UTF-8"}}, "en_US", "Hello"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "C.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "en_US", "Hello"},
        {{{"LC_MESSAGES", "C@euro"}, {"LANGUAGE", "fr"}}, "en_US", "Hello"},
        {{{"LANGUAGE", "sr"}, {"LANG", "C.UTF-8"}}, "en_US", "Hello"},
        {{{"LANGUAGE", "fr"}, {"LANG", "POSIX.UTF-8"}}, "en_US", "Hello"},
        // ... and so does no locale at all: LANGUAGE alone is not looked at.
        {{{"LANGUAGE", "fr"}}, "en_US", "Hello"},
        {{{"LANGUAGE", "fr"}, {"LC_ALL", ""}, {"LANG", ""}}, "en_US", "Hello"},
        // Otherwise LANGUAGE's list comes first, then the locale; a language the table does not
        // know gives way to the next.
        {{{"LANGUAGE", "fr"}, {"LANG", "de_DE.UTF-8"}}, "fr_FR", "Bonjour"},
        {{{"LANGUAGE", "zh_CN:de"}, {"LC_ALL", "fr_FR.UTF-8"}}, "zh_CN", "simplified"},
        {{{"LANGUAGE", ":sr::fr"}, {"LANG", "de_DE.UTF-8"}}, "fr_FR", "Bonjour"},
        {{{"LANGUAGE", "sr:C:nb"}, {"LANG", "de_DE.UTF-8"}}, "nb_NO", "Hei"},
        {{{"LANGUAGE", "sr"}, {"LANG", "de_DE.UTF-8"}}, "de_DE", "Hallo"},
        {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, "de_DE", "Hallo"},
        // The texts come from the first language of the list that they have; a language they
        // lack, and English on the way, give English.
        {{{"LANGUAGE", "es:de"}, {"LANG", "es_ES.UTF-8"}}, "es_ES", "Hallo"},
        {{{"LANG", "es_ES.UTF-8"}}, "es_ES", "Hello"},
        {{{"LANGUAGE", "it:en:de"}, {"LANG", "de_DE.UTF-8"}}, "it_IT", "Hello"},
        {{{"LANGUAGE", "en_GB:fr"}, {"LANG", "fr_FR.UTF-8"}}, "en_GB", "Hello"},
    };
    // No file, and files that name no language.
    const std::vector<std::string> noLanguage = {
        "", PreferencesWith(""), PreferencesWith(LanguageList({})),
        PreferencesWith("<array><integer>7</integer><string>de</string></array>")};
    for (const std::string& preferences : noLanguage) {
        if (preferences.empty())
            testsupport::RemoveTree(ConsolePreferencesFile());
        else
            SetConsolePreferences(preferences);
        for (const Case& c : cases) {
            std::string settings;
            for (const auto& variable : c.locale) settings += variable.first + "=" + variable.second + " ";
            SCOPED_TRACE(settings + "with preferences: " + preferences);
            UseLocaleSettings(c.locale);
            EXPECT_EQ(c.localeCode, UserLanguage());
            EXPECT_EQ(c.greeting, Greeting());
        }
    }
}

TEST_F(LanguagePreference, StringsTheChosenLanguageLacksReadInTheDefaultLanguage) {
    struct Case {
        const char* appleLanguage;
        Dictionary texts;
    };
    const Case cases[] = {
        {"fr", {{"locGreeting", "Bonjour"}, {"locQuit", "Quitter"}}},
        // German has the greeting only, Spanish nothing.
        {"de", {{"locGreeting", "Hallo"}, {"locQuit", "Quit"}}},
        {"es", {{"locGreeting", "Hello"}, {"locQuit", "Quit"}}},
    };
    InstallerEngine engine(mPatchFolder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appleLanguage);
        SetConsolePreferences(PreferencesWith(LanguageList({c.appleLanguage})));
        Dictionary dictionary;
        EXPECT_TRUE(LocalizationUtilities::GetDictionaryForLanguage(&engine, dictionary));
        EXPECT_EQ(c.texts, dictionary);
        EXPECT_EQ(c.texts.at("locQuit"), LocalizationUtilities::GetStringForLanguage(&engine, "locQuit"));
    }
}

TEST_F(LanguagePreference, TextsWithoutTheDefaultLanguageServeOnlyTheLanguagesTheyHave) {
    testsupport::WriteFile(mPatchFolder + "/resources/main.xml",
                           "<Localization><String stringID=\"locQuit\"><fr_FR>Quitter</fr_FR></String>"
                           "</Localization>\n");
    InstallerEngine engine(mPatchFolder);
    SetConsolePreferences(PreferencesWith(LanguageList({"fr"})));
    Dictionary dictionary;
    EXPECT_TRUE(LocalizationUtilities::GetDictionaryForLanguage(&engine, dictionary));
    EXPECT_EQ((Dictionary{{"locQuit", "Quitter"}}), dictionary);

    SetConsolePreferences(PreferencesWith(LanguageList({"es"})));
    dictionary = {{"kept", "as it was"}};
    EXPECT_FALSE(LocalizationUtilities::GetDictionaryForLanguage(&engine, dictionary));
    EXPECT_EQ((Dictionary{{"kept", "as it was"}}), dictionary);
    EXPECT_EQ("", LocalizationUtilities::GetStringForLanguage(&engine, "locQuit"));
}

TEST_F(LanguagePreference, PreferenceFileThatNamesALanguageComesBeforeTheLocaleSettings) {
    UseLocaleSettings({{"LANGUAGE", "fr"}, {"LANG", "fr_FR.UTF-8"}});
    SetConsolePreferences(PreferencesWith(LanguageList({"de"})));
    EXPECT_EQ("de_DE", UserLanguage());
    // A first language the table does not know still decides, as without locale settings.
    SetConsolePreferences(PreferencesWith(LanguageList({"xx", "fr"})));
    EXPECT_EQ("en_US", UserLanguage());
    EXPECT_EQ("Hello", Greeting());
}

TEST_F(LanguagePreference, UnreadablePreferencesGiveTheDefaultLanguage) {
    // No file at all.
    EXPECT_EQ("en_US", UserLanguage());
    EXPECT_EQ("Hello", Greeting());

    const std::string french = PreferencesWith(LanguageList({"fr"}));
    const std::string elsewhere = mRoot / "elsewhere.plist";
    testsupport::WriteFile(elsewhere, french);
    struct Planting {
        const char* what;
        std::string document;
    };
    // A link to a good file is not followed; a FIFO must not hold the run; a huge file and
    // text that is no property list are not taken.
    ASSERT_EQ(0, symlink(elsewhere.c_str(), ConsolePreferencesFile().c_str()));
    EXPECT_EQ("en_US", UserLanguage());
    ASSERT_EQ(0, unlink(ConsolePreferencesFile().c_str()));

    ASSERT_EQ(0, mkfifo(ConsolePreferencesFile().c_str(), 0600));
    EXPECT_EQ("en_US", UserLanguage());
    ASSERT_EQ(0, unlink(ConsolePreferencesFile().c_str()));

    SetConsolePreferences(french + std::string(5 * 1024 * 1024, ' '));
    EXPECT_EQ("en_US", UserLanguage());
    SetConsolePreferences("<plist><dict><key>AppleLanguages</key><array><string>fr");
    EXPECT_EQ("en_US", UserLanguage());

    // The same document as a regular file is read.
    SetConsolePreferences(french);
    EXPECT_EQ("fr_FR", UserLanguage());
}

// Root reads the console user's preferences on that user's behalf: never through a link, and
// only a file that user could read, in folders of that user's or root's.
TEST_F(LanguagePreference, OnlyWhatTheConsoleUserCouldReadIsRead) {
    const std::string home = mRoot.path() + mConsoleHome;
    const std::string french = PreferencesWith(LanguageList({"fr"}));
    const std::string rootOnly = mRoot / "root-only";
    const uid_t kNobody = 65534, kOther = 1;
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* language;
    };
    auto ownedBy = [](const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(0, chown(path.c_str(), owner, owner)) << path;
        ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
    };
    // A folder only root may read, holding the preferences at file below it.
    auto rootOnlyFolderWithPreferences = [&](const std::string& file) {
        testsupport::MakeDirs(rootOnly + file.substr(0, file.rfind('/')));
        testsupport::WriteFile(rootOnly + file, french);
        ownedBy(rootOnly, 0, 0700);
        ownedBy(rootOnly + file, 0, 0600);
    };
    const std::vector<Case> cases = {
        {"the user's own file, for the user alone",
         [&] {
             SetConsolePreferences(french);
             ownedBy(home + "/Library/Preferences", kNobody, 0700);
             ownedBy(ConsolePreferencesFile(), kNobody, 0600);
         },
         "fr_FR"},
        {"root's file, readable by all", [&] { SetConsolePreferences(french); }, "fr_FR"},
        {"Library a link to a folder only root may read",
         [&] {
             testsupport::RemoveTree(home + "/Library");
             rootOnlyFolderWithPreferences("/Preferences/.GlobalPreferences.plist");
             ASSERT_EQ(0, symlink(rootOnly.c_str(), (home + "/Library").c_str()));
         },
         "en_US"},
        {"the home a link to a folder only root may read",
         [&] {
             testsupport::RemoveTree(home);
             rootOnlyFolderWithPreferences(kPreferencesUnderHome);
             ASSERT_EQ(0, symlink(rootOnly.c_str(), home.c_str()));
         },
         "en_US"},
        {"root's folder for root alone",
         [&] {
             SetConsolePreferences(french);
             ownedBy(home + "/Library/Preferences", 0, 0700);
         },
         "en_US"},
        {"root's file for root alone",
         [&] {
             SetConsolePreferences(french);
             ownedBy(ConsolePreferencesFile(), 0, 0600);
         },
         "en_US"},
        {"another user's file",
         [&] {
             SetConsolePreferences(french);
             ownedBy(ConsolePreferencesFile(), kOther, 0644);
         },
         "en_US"},
        {"a home of another user's",
         [&] {
             SetConsolePreferences(french);
             ownedBy(home, kOther, 0755);
         },
         "en_US"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(home);
        testsupport::RemoveTree(rootOnly);
        testsupport::MakeDirs(home + "/Library/Preferences");
        c.plant();
        EXPECT_EQ(c.language, UserLanguage());
    }
}

TEST_F(LanguagePreference, ConsoleUsersPreferenceIsReadNotThatOfTheProcess) {
    const std::string processHome = HomeOfThisProcess();
    ASSERT_FALSE(processHome.empty());
    ASSERT_NE(processHome, mConsoleHome);
    testsupport::MakeDirs(mRoot.path() + processHome + "/Library/Preferences");
    testsupport::WriteFile(mRoot.path() + processHome + kPreferencesUnderHome,
                           PreferencesWith(LanguageList({"de"})));
    SetConsolePreferences(PreferencesWith(LanguageList({"fr"})));
    const uid_t euid = geteuid();
    EXPECT_EQ("Bonjour", Greeting());
    EXPECT_EQ(euid, geteuid());
}

TEST_F(LanguagePreference, PreferenceLiesInTheFolderOfTheUserPreferencesKey) {
    // One home for the console user: the folder key names the folder the language is read from,
    // even for a user whose account entry gives another home.
    struct passwd* account = getpwnam("nobody");
    ASSERT_NE(account, nullptr);
    testsupport::MakeDirs(mRoot.path() + account->pw_dir + "/Library/Preferences");
    testsupport::WriteFile(mRoot.path() + account->pw_dir + kPreferencesUnderHome,
                           PreferencesWith(LanguageList({"de"})));
    FileSystemPath folder("/unchanged");
    ASSERT_TRUE(FolderResolver::ExpandPathKey("UserPreferences", folder));
    testsupport::WriteFile(folder.AsUTF8String() + "/.GlobalPreferences.plist", PreferencesWith(LanguageList({"fr"})));
    EXPECT_EQ("fr_FR", UserLanguage());
}

TEST(LanguagePreferenceWithoutConsoleUser, ProcessUsersPreferenceIsRead) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    unsetenv("QUARNIX_CONSOLE_USER");
    unsetenv("SUDO_USER");
    const std::string home = HomeOfThisProcess();
    ASSERT_FALSE(home.empty());
    testsupport::MakeDirs(root.path() + home + "/Library/Preferences");
    testsupport::WriteFile(root.path() + home + kPreferencesUnderHome,
                           PreferencesWith(LanguageList({"ja"})));
    std::string language;
    EXPECT_TRUE(LocalizationUtilities::GetUserInterfaceLanguage(language));
    EXPECT_EQ("ja_JP", language);
}

TEST_F(LanguagePreference, MissingStringFileLeavesTheDictionaryUntouched) {
    testsupport::RemoveTree(mPatchFolder + "/resources");
    InstallerEngine engine(mPatchFolder);
    Dictionary dictionary = {{"locQuit", "kept"}};
    EXPECT_FALSE(LocalizationUtilities::GetDictionaryForLanguage(&engine, dictionary));
    EXPECT_EQ((Dictionary{{"locQuit", "kept"}}), dictionary);
    EXPECT_EQ("", LocalizationUtilities::GetStringForLanguage(&engine, "locQuit"));
}

TEST_F(LanguagePreference, DictionaryKeepsEntriesTheFileDoesNotSupply) {
    SetConsolePreferences(PreferencesWith(LanguageList({"fr"})));
    InstallerEngine engine(mPatchFolder);
    Dictionary dictionary = {{"locQuit", "old"}, {"locOther", "kept"}};
    EXPECT_TRUE(LocalizationUtilities::GetDictionaryForLanguage(&engine, dictionary));
    EXPECT_EQ((Dictionary{{"locGreeting", "Bonjour"}, {"locOther", "kept"}, {"locQuit", "Quitter"}}),
              dictionary);
    EXPECT_EQ("", LocalizationUtilities::GetStringForLanguage(&engine, "locMissing"));
    EXPECT_EQ("", LocalizationUtilities::GetStringForLanguage(&engine, "LOCQUIT"));
}

}  // namespace

// The console user's preferences are that user's text, read through the same gate as any XML: a
// document type that declares an entity naming the language is refused (the log says so), and so
// is UTF-16 without its byte-order mark; the same preferences in UTF-16 with it are read.
TEST_F(LanguagePreference, PreferencesTheReaderGateRefusesGiveTheDefaultLanguage) {
    QLM_Logger_Start(true);
    XMLParserNative::InitializeLibrary();
    const std::string french = PreferencesWith(LanguageList({"fr"}));
    std::string declared = PreferencesWith(LanguageList({"&f;"}));
    const std::string dtd = "PropertyList-1.0.dtd\">";
    declared.replace(declared.find(dtd), dtd.size(), "PropertyList-1.0.dtd\" [<!ENTITY f \"fr\">]>");
    SetConsolePreferences(declared);
    EXPECT_EQ("en_US", UserLanguage());
    EXPECT_NE(testsupport::ReadFile(mRoot.path() + "/tmp/qlm.log")
                  .find("XML reader: property list has markup declarations in its document type (line 2); not read"),
              std::string::npos);

    SetConsolePreferences(testsupport::UTF16(french, false, false));
    EXPECT_EQ("en_US", UserLanguage());
    SetConsolePreferences(testsupport::UTF16(french, false, true));
    EXPECT_EQ("fr_FR", UserLanguage());
    QLM_Logger_End();
}
