#include "UIDriverFullGUI.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AuthExec.h"
#include "InstallerEngine.h"
#include "Platform/Bundle.h"
#include "Platform/Settings.h"
#include "QLMLogger.h"
#include "RelaunchSignalRelay.h"
#include "WizardApplication.h"

InstallerEngine* UIDriverFullGUI::UIDriverFullGUIData::sInstallerEngine = nullptr;
AuthExec* UIDriverFullGUI::UIDriverFullGUIData::sAuthExec = nullptr;
bool UIDriverFullGUI::UIDriverFullGUIData::sGUIInitialized = false;

namespace {

const int kAuthorized = 0;
const int kAuthorizationCancelled = 1;

// The status this process ends with for the relaunched program's wait status: its own exit
// status, or 128 plus the signal that ended it, as a shell reports it; never a success for a
// program that did not end well.
int StatusOfRelaunchedProgram(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return AppExitCodes::exitAuthorizationFailed;
}

// Makes sure the run has administrator rights: a normal user's run is started again through
// the authorization object and this process ends with the relaunched program's status (4 when
// the rights were refused or the program could not be started, 0 when the user cancelled).
// Returns only when no relaunch is needed.
void RespawnAndAuthorizeIfNeeded(InstallerEngine& engine) {
    if (geteuid() == 0) return;
    for (const std::string& argument : engine.mArguments)
        if (argument == "-norespawn") return;
    // A launcher that does not give root would otherwise have the relaunched program relaunch
    // again, without end: a relaunch carries on without the rights, as "-norespawn" does.
    if (Platform::GetSettings().relaunched) {
        QLM_Logger_Log("%s: %s: Relaunched without administrator rights; not relaunching again\n", "QLM", "_info_");
        return;
    }

    int exitStatus = AppExitCodes::exitSuccess;
    {
        AuthExec authExec;
        int answer = authExec.preAuthorize();
        if (answer == kAuthorizationCancelled) {
            exitStatus = AppExitCodes::exitSuccess;
        } else if (answer != kAuthorized) {
            exitStatus = AppExitCodes::exitAuthorizationFailed;
        } else {
            std::vector<std::string> arguments;
            if (!engine.mArguments.empty())
                arguments.assign(engine.mArguments.begin() + 1, engine.mArguments.end());
            QLM_Logger_Log("Starting authenticated installer...\n");
            QLM_Logger_Log("See the system-wide log file under /Library/... for additional log messages.\n");
            authExec.setArguments(arguments);
            authExec.setCommand(Platform::MainExecutablePath());
            Platform::MarkChildrenAsRelaunched();
            // What this process wrote comes before anything the relaunched one writes.
            std::fflush(stdout);
            // A signal meant to stop the run (a caller's SIGTERM, a terminal's Ctrl-C) goes to the
            // relaunched run, which decides how it ends; this process still waits for it.
            RelaunchSignalRelay relay;
            authExec.setLaunchDelegate([&relay](pid_t relaunched) { relay.Follow(relaunched); });
            // Whoever started this process learns how the run went from its status: the
            // relaunched run's own, and a failure for a relaunch that never ran.
            exitStatus = authExec.execute() ? StatusOfRelaunchedProgram(authExec.waitStatus())
                                            : AppExitCodes::exitAuthorizationFailed;
            relay.Unfollow();
            relay.LogWhatHappened();
        }
    }
    std::fflush(stdout);
    std::exit(exitStatus);
}

}  // namespace

UIDriverFullGUI::UIDriverFullGUIData::~UIDriverFullGUIData() {
    delete sAuthExec;
    sAuthExec = nullptr;
}

UIDriverFullGUI::UIDriverFullGUI(InstallerEngine& inEngine)
    : UIDriver(inEngine), mData(new UIDriverFullGUIData) {
    UIDriverFullGUIData::sAuthExec = nullptr;
    UIDriverFullGUIData::sInstallerEngine = &inEngine;
    UIDriverFullGUIData::sGUIInitialized = false;
}

UIDriverFullGUI::~UIDriverFullGUI() {}

namespace {

// The command line as the application expects it: the texts one after the other in one buffer,
// each with its NUL, and a pointer to each, then a null one.
struct CommandLine {
    explicit CommandLine(const std::vector<std::string>& arguments) {
        for (const std::string& argument : arguments)
            buffer.insert(buffer.end(), argument.c_str(), argument.c_str() + argument.size() + 1);
        std::size_t offset = 0;
        for (const std::string& argument : arguments) {
            argv.push_back(buffer.data() + offset);
            offset += argument.size() + 1;
        }
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(argv.size()) - 1; }

    std::vector<char> buffer;
    std::vector<char*> argv;
};

// What the person is told when the run ends before its window: the run's error in the user's
// language when it has one, else a plain line with the code and where the log is.
std::string EngineFailureMessage(InstallerEngine& engine, int exitCode) {
    std::string message = engine.RunErrorMessage();
    if (!message.empty()) return message;
    return "The update could not start (error " + std::to_string(exitCode) + "). The log " + QLM_LogFilePath() +
           " says why.";
}

}  // namespace

bool UIDriverFullGUI::Run() {
    RespawnAndAuthorizeIfNeeded(mEngine);
    if (!RootTmpIsReady()) return false;
    CommandLine commandLine(mEngine.mArguments);
    if (mEngine.GetPayloadsManager() == nullptr) {
        mExitCode = EngineCreationFailureCode();
        QLM_Logger_Log("%s: %s: The payload engine could not be created; the graphical run ends with %d\n", "QLM",
                       "_info_", mExitCode);
        // A graphical run that ends without a word leaves the person clicking again.
        WizardApplicationStartupAlert(commandLine.argc(), commandLine.argv.data(),
                                      EngineFailureMessage(mEngine, mExitCode), mExitCode);
        return false;
    }

    // Returns only when the application could not start.
    mExitCode = WizardApplicationMain(commandLine.argc(), commandLine.argv.data());
    return false;
}
