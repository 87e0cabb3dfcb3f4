/*
 * Runs the installer in a temporary root and judges it by its window titles, log, standard error
 * and recorded host calls. SetUp has to make mRun and mDisplay first, because the helpers build
 * their paths from one and click through the other. A test then fills the patch folder and the
 * settings and calls Start, which alone reads mEnv, mUnsetEnv and mAsNobody. From there mProgram
 * holds the process id until WaitForEnd or TearDown sets it back to -1. The free functions at the
 * end help to compare titles, logs and host calls.
 */
#include "WizardRun.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ErrorCodes.h"
#include "NamedLock.h"
#include "Platform/BundleStrings.h"
#include "TessalConstants.h"
#include "TestSupport.h"

namespace e2ewizard {

const char* const kBaseCode = "{B0000000-0000-4000-8000-00000000000B}";
const char* const kSuiteFix = "{A1000000-0000-4000-8000-000000000001}";
const char* const kSession = "S1";
const char* const kCollection = "C1";

namespace fs = std::filesystem;

void WizardRun::SetUp() {
    ASSERT_EQ(geteuid(), 0u) << "the window tests run the installer as root";
    mRun.reset(new testsupport::BundleRun);
    // The value stays in this process after a test, so the final 1 is needed to replace the
    // previous test's root.
    setenv("QUARNIX_ROOT", mRun->root().c_str(), 1);
    mDisplay.reset(new VirtualDisplay);
    // Start passes this path every time, so the file exists, empty, even for a test that never
    // calls AnswerAlerts.
    mAnswersFile = mRun->root() + "/alert-answers";
    testsupport::WriteFile(mAnswersFile, "");
}

void WizardRun::TearDown() {
    // The guard matters because of the minus sign below: kill takes a negative pid as a process
    // group, so 4321 reaches group 4321, while 0 would mean the test's own group and -1 would turn
    // into pid 1.
    if (mProgram > 0) {
        // A test that failed half-way leaves the program running: end it with what it started.
        kill(-mProgram, SIGKILL);
        waitpid(mProgram, nullptr, 0);
        mProgram = -1;
    }
    // GoogleTest calls TearDown even after a fatal failure in SetUp, and mRun is still null when
    // the root check failed there.
    if (mRun) {
        // Runs whether or not the test held the host, and also when the test has already released
        // it.
        hostfixture::ReleaseHost(mRun->root(), kSession);
        hostfixture::RemoveLocks(mRun->root());
    }
}

void WizardRun::UseSamplePatchFolder() {
    fs::copy(std::string(QUARNIX_SOURCE_DIR) + "/resources/sample", mRun->patchFolder(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string WizardRun::StartSample() {
    UseSamplePatchFolder();
    InstallBase();
    Start();
    return WaitForWindow("Orvex Suite Fix Update.*Introduction");
}

std::string WizardRun::OpenSampleQuitQuestion(const std::string& wizard) {
    PressKey(wizard, "Escape");  // Cancel
    return WaitForWindow("Quit the update");
}

void WizardRun::UseSamplePages() {
    fs::copy(std::string(QUARNIX_SOURCE_DIR) + "/resources/sample/resources", mRun->patchFolder() + "/resources",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// copy_file gets no overwrite option, so it throws if the folder already has a main.html, as it
// does after UseSamplePatchFolder.
void WizardRun::UseTestPage(const std::string& name) {
    testsupport::MakeDirs(mRun->patchFolder() + "/resources");
    fs::copy_file(std::string(QUARNIX_SOURCE_DIR) + "/tests/e2e-wizard/pages/" + name,
                  mRun->patchFolder() + "/resources/main.html");
}

void WizardRun::InstallBase() {
    hostfixture::BaseProduct base = hostfixture::SuiteInSession(mRun->root(), kBaseCode, kSession, kCollection);
    std::string error;
    ASSERT_TRUE(hostfixture::InstallBaseProduct(mRun->root(), base, QUARNIX_TEST_HOST_PATH, error)) << error;
}

void WizardRun::AnswerAlerts(const std::vector<std::string>& answers) {
    std::string text;
    for (const std::string& answer : answers) text += answer + "\n";
    testsupport::WriteFile(mAnswersFile, text);
}

// Call it before Start, which copies the console user from mEnv into the program's environment.
void WizardRun::UseOpenerStandIn() {
    mOpened = mRun->root() + "/tmp/opened";
    testsupport::MakeDirs(mRun->root() + "/usr/bin");
    const std::string opener = mRun->root() + "/usr/bin/xdg-open";
    // The path of mOpened is fixed when the script is written, while the id and arguments are
    // filled in at each run; user 65534 opening page.html appends "65534 page.html".
    testsupport::WriteFile(opener, "#!/bin/sh\necho \"$(id -u) $*\" >> " + mOpened + "\n");
    // Others need the execute bit too, since the script is meant to run as "nobody" and not as its
    // owner.
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    mEnv["QUARNIX_CONSOLE_USER"] = "nobody";
}

std::string WizardRun::Opened() const {
    std::error_code missing;
    return !mOpened.empty() && fs::exists(mOpened, missing) ? testsupport::ReadFile(mOpened) : std::string();
}

// The patch folder must already hold a main.html with a plain "<body>" tag; one with attributes is
// not found and fails the test.
void WizardRun::FrameBannerAway(const std::string& origin) {
    const std::string mainPage = mRun->patchFolder() + "/resources/main.html";
    std::string page = testsupport::ReadFile(mainPage);
    const std::string::size_type body = page.find("<body>");
    ASSERT_NE(body, std::string::npos);
    // The 6 is the length of "<body>", so a tag found at 200 gets the frame at 206, as the body's
    // first child. The fixed 240 by 30 box puts its centre at 120, 15.
    page.insert(body + 6, "<iframe src=\"" + origin +
                              "/banner-away.html\" style=\"position:fixed;left:0;top:0;width:240px;height:30px;"
                              "border:0;z-index:9\"></iframe>");
    testsupport::WriteFile(mainPage, page);
}

// Keys are replaced one after another in map order, so a value that contains a later key is
// changed again. Within one key the search resumes behind the inserted value, so a value
// containing its own key does not loop.
std::string WizardRun::TestPage(const std::string& name, const std::map<std::string, std::string>& values) {
    std::string text = testsupport::ReadFile(std::string(QUARNIX_SOURCE_DIR) + "/tests/e2e-wizard/pages/" + name);
    for (const auto& value : values)
        for (std::string::size_type at = text.find(value.first); at != std::string::npos;
             at = text.find(value.first, at + value.second.size()))
            text.replace(at, value.first.size(), value.second);
    return text;
}

void WizardRun::Start() {
    testsupport::RunOptions options;
    options.env["QUARNIX_ALERT_ANSWERS"] = mAnswersFile;
    options.env["DISPLAY"] = mDisplay->name();
    // What the toolkit and WebKit's sandbox keep in a home stays in the run's root.
    options.env["HOME"] = mRun->root() + "/home";
    // Comes after the defaults so that a test can replace HOME or DISPLAY through mEnv.
    for (const auto& setting : mEnv) options.env[setting.first] = setting.second;
    options.asNobody = mAsNobody;
    // Unsetting wins over both the defaults and mEnv: the name is dropped from the settings to
    // pass and also listed for removal.
    for (const std::string& name : mUnsetEnv) {
        options.env.erase(name);
        options.unsetEnv.push_back(name);
    }
    mProgram = mRun->Start(options);
}

// Only a missing Introduction window gives an empty result. If the host call or the Installation
// title does not come, the test is marked failed but the window is still returned.
std::string WizardRun::InstallUntilTheHostRuns() {
    std::string wizard = WaitForWindow("Orvex Suite Fix Update.*Introduction");
    if (wizard.empty()) return wizard;
    ClickPrimary(wizard);
    EXPECT_TRUE(WaitUntil([&] { return Calls().size() == 1; }, kWindowTimeoutMs)) << ErrorOutput();
    EXPECT_FALSE(WaitForWindow("Orvex Suite Fix Update.*Installation").empty());
    return wizard;
}

// The failure is not fatal, so the caller goes on and has to check for an empty window before
// using it.
std::string WizardRun::WaitForWindow(const std::string& titlePattern) {
    std::string window = mDisplay->WaitForWindow(titlePattern, kWindowTimeoutMs);
    EXPECT_FALSE(window.empty()) << "no window titled /" << titlePattern << "/; standard error:\n" << ErrorOutput();
    return window;
}

testsupport::RunResult WizardRun::WaitForEnd() {
    testsupport::RunResult result = mRun->Wait(mProgram, kWindowTimeoutMs / 1000);
    // Once the process is reaped its id can be given to another one, and TearDown must not signal
    // that.
    mProgram = -1;
    return result;
}

int WizardRun::SilentRunMeanwhile() {
    EXPECT_TRUE(NamedLock::IsLocked(TessalConstants::kPatchLockName)) << "the wizard has let its patch lock go";
    std::string out;
    const int status = VirtualDisplay::Tool({mRun->executable(), "--mode=silent"}, &out);
    if (status != ErrorCodes::kAnotherInstanceRunning) ADD_FAILURE() << "the silent run said:\n" << out;
    return status;
}

void WizardRun::ExpectTheEndWithNothingLaunched(const std::string& line) {
    testsupport::RunResult result = WaitForEnd();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.log.find(line), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("Ending the application with exit code 0"), std::string::npos) << result.log;
    EXPECT_TRUE(Calls().empty());
}

bool WizardRun::StillRunning() const {
    // The line reads like "4321 (wiz) S 1": the last ')' is at 9 and the state letter at 11. The
    // search runs from the end because the program name may itself contain ')'. Text without a ')'
    // counts as ended, as does state Z, a zombie.
    std::string stat = testsupport::ReadFile("/proc/" + std::to_string(mProgram) + "/stat");
    std::string::size_type close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

const StopSignal kStopSignals[3] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// GoogleTest finds this by argument-dependent lookup, so it must stay in StopSignal's namespace;
// otherwise a failure shows the parameter as raw bytes.
void PrintTo(const StopSignal& s, std::ostream* out) { *out << s.name; }

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique
// within the suite.
std::string StopSignalCaseName(const ::testing::TestParamInfo<StopSignal>& info) { return info.param.name; }

// Escapes each special character and anchors both ends, so "Quit (now)?" becomes "^Quit
// \(now\)\?$".
std::string Exactly(const std::string& title) {
    std::string pattern = "^";
    for (char c : title) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa". An empty
// part gives the text's length plus one.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

void WizardRun::PressKey(const std::string& window, const std::string& key) {
    mDisplay->Click(window, mDisplay->WindowGeometry(window).width / 2, 8);
    mDisplay->Key(window, key);
}

void WizardRun::ClickMiddle(const std::string& window) {
    VirtualDisplay::Geometry geometry = mDisplay->WindowGeometry(window);
    mDisplay->Click(window, geometry.width / 2, geometry.height / 2);
}

std::string WizardRun::Log() const {
    std::error_code missing;
    return fs::exists(mRun->logPath(), missing) ? testsupport::ReadFile(mRun->logPath()) : std::string();
}

// Rereads the whole log at each poll, so text logged before the call satisfies it as well.
bool WizardRun::WaitForLog(const std::string& text) {
    bool found = WaitUntil([&] { return Log().find(text) != std::string::npos; }, kWindowTimeoutMs);
    EXPECT_TRUE(found) << "no log line with \"" << text << "\"; the log:\n" << Log() << ErrorOutput();
    return found;
}

std::string WizardRun::ErrorOutput() const {
    std::error_code missing;
    return fs::exists(mRun->stderrPath(), missing) ? testsupport::ReadFile(mRun->stderrPath()) : std::string();
}

void WizardRun::Shot(const std::string& window, const std::string& state) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string(QUARNIX_BUILD_DIR) + "/e2e-wizard-screenshots";
    testsupport::MakeDirs(folder);
    // The slash of a parameterized name would act as a folder, so "Stops/SIGTERM" in state
    // "welcome" is kept as "Stops-SIGTERM-welcome.png". The suite is not part of the name, so
    // equal test names in two suites share a file.
    std::string name = test->name();  // "Name/case" for a test of a table
    for (char& c : name)
        if (c == '/') c = '-';
    std::string path = folder + "/" + name + "-" + state + ".png";
    EXPECT_TRUE(mDisplay->Screenshot(window, path)) << path;
}

// Reads the source tree's strings file anew at each call, not the bundle copy in the run's root.
std::string BundleString(const std::string& key) {
    return Platform::ParseStringsFile(testsupport::ReadFile(std::string(QUARNIX_SOURCE_DIR) +
                                                            "/resources/bundle/Resources/Localizable.strings"))[key];
}

// Works on copies, so the recorded call stays as it was. With root "/tmp/r1",
// "/tmp/r1/a:/tmp/r1/b" becomes "$ROOT/a:$ROOT/b". The match is plain text and knows no path
// borders: "/tmp/r10" would become "$ROOT0".
std::vector<std::string> ArgumentsBelowRoot(const hostfixture::HostCall& call, const std::string& root) {
    std::vector<std::string> arguments;
    for (std::string argument : call.args) {
        for (std::string::size_type at = argument.find(root); at != std::string::npos; at = argument.find(root, at))
            argument.replace(at, root.size(), "$ROOT");
        arguments.push_back(argument);
    }
    return arguments;
}

}  // namespace e2ewizard
