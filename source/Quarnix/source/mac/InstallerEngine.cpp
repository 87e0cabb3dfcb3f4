/*
 * Drives one run from the command line to an exit code: the arguments become a map, the map
 * selects a mode and a caller, the mode selects a driver, and the driver does the work. Drivers
 * get a reference to the engine, and through it share the payload engine, the arguments and the
 * exit code. An engine serves a single Main call, since neither the exit code nor the argument map
 * is reset at its start. The localized error text joins the string dictionary with the payload
 * engine's last error.
 */
#include "InstallerEngine.h"

#include <cstdio>
#include <exception>
#include <iterator>
#include <utility>

#include "ErrorCodes.h"
#include "GenericUtils.h"
#include "LocalizationUtilties.h"
#include "PayloadsManager.h"
#include "Platform/TextHelpers.h"
#include "QLMLogger.h"
#include "UIDriverFullGUI.h"
#include "UIDriverSilent.h"

namespace {

// Each "--key=value" argument in order as a (key, value) pair; other arguments are skipped.
// Written into a map through an insert iterator, the first occurrence of a key wins.
template <typename InputIterator, typename OutputIterator>
void ArgumentsToArgumentKeyValuePairs(InputIterator inFirst, InputIterator inLast, OutputIterator outPairs) {
    for (; inFirst != inLast; ++inFirst) {
        const std::string& argument = *inFirst;
        // An argument shorter than two characters compares unequal and is skipped too.
        if (argument.compare(0, 2, "--") != 0) continue;
        std::string::size_type equals = argument.find('=', 2);
        // Splits at the first "=" after the dashes: "--mode=silent" has it at 6, so the key is the
        // 4 characters from 2, "mode", and the value starts at 7. "--mode" and "--mode=" both give
        // an empty value, and "--a=b=c" gives "a" with "b=c".
        std::string key = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::string value;
        if (equals != std::string::npos && equals + 1 < argument.size()) value = argument.substr(equals + 1);
        *outPairs = std::make_pair(key, value);
        ++outPairs;
    }
}

std::unique_ptr<UIDriver> CreateDriver(InstallerEngine& engine, int uiMode) {
    switch (uiMode) {
        case InstallerEngine::kUIModeFullGUI:
            return std::unique_ptr<UIDriver>(new UIDriverFullGUI(engine));
        case InstallerEngine::kUIModeSilent:
            return std::unique_ptr<UIDriver>(new UIDriverSilent(engine));
        default:
            return nullptr;
    }
}

// Shared by all engines of the process and read without a lock, so a replacement must be in place
// before Main runs.
InstallerEngine::DriverFactory gDriverFactory = &CreateDriver;

// Written by length, so a "%" in the text is printed as it stands. The flush lets a process
// reading the output through a pipe see the line at once.
void WriteOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

InstallerEngine::InstallerEngine(const std::string& inSourceFolder)
    : mPayloadsManager(nullptr),
      mSourceFolder(inSourceFolder),
      mUIMode(kUIModeFullGUI),
      mCallerID(kCallerDefault),
      mExitCode(AppExitCodes::exitSuccess) {}

InstallerEngine::~InstallerEngine() {
    // The payload engine (and the patch lock it holds) goes with the run's engine.
    if (mPayloadsManager != nullptr) {
        PayloadsManager::Release();
        mPayloadsManager = nullptr;
    }
}

void InstallerEngine::SetDriverFactoryForTesting(DriverFactory factory) {
    gDriverFactory = factory != nullptr ? factory : &CreateDriver;
}

// Each stage runs only if the one before it succeeded: arguments, driver, credentials, then the
// run itself. A stage that fails leaves its own code in mExitCode, and every path, exceptions
// included, still reaches FinishMain.
int InstallerEngine::Main(const std::vector<std::string>& inArguments) {
    QLM_Logger_Log("%s: %s: Called InstallerEngine::Main\n", "QLM", "_info_");
    // Declared outside the try block, so it outlives an exception and the handlers have to reset
    // it themselves.
    std::unique_ptr<UIDriver> driver;
    try {
        WriteBeginLine();
        mArguments = inArguments;
        if (!ProcessArgumentVector(inArguments)) {
            mExitCode = AppExitCodes::exitBadCommandLine;
        } else {
            std::string modeLine = "UI mode: ";
            switch (mUIMode) {
                case kUIModeFullGUI:
                    driver = gDriverFactory(*this, mUIMode);
                    modeLine += "Full GUI";
                    QLM_Logger_Log("%s: %s: Patcher running in Full GUI Mode\n", "QLM", "_info_");
                    break;
                case kUIModeTerminal:
                    modeLine += "Terminal";
                    QLM_Logger_Log("%s: %s: Patcher running in Terminal Mode\n", "QLM", "_info_");
                    break;
                case kUIModeSilent:
                    driver = gDriverFactory(*this, mUIMode);
                    modeLine += "Silent";
                    QLM_Logger_Log("%s: %s: Patcher running in Silent Mode\n", "QLM", "_info_");
                    break;
                default:
                    modeLine += "Unknown";
                    QLM_Logger_Log("%s: %s: Patcher running in unknown Mode\n", "QLM", "_info_");
                    mExitCode = AppExitCodes::exitUnknownMode;
            }
            WriteOut(modeLine + "\n");

            // Still the constructor's success value unless the mode was unknown, so this test
            // keeps exitUnknownMode from being overwritten by the null driver case below.
            if (mExitCode == AppExitCodes::exitSuccess) {
                // Terminal mode arrives here, as no driver is made for it; so does a factory that
                // answers null.
                if (!driver) {
                    mExitCode = AppExitCodes::exitTerminalMode;
                } else if (!driver->HasSufficientCredentials()) {
                    mExitCode = AppExitCodes::exitInsufficientCredentials;
                } else {
                    // Runs once for ordinary callers. Only a silent run started with callerID
                    // "ZUV6" can come round again, with the same driver.
                    for (;;) {
                        // Cleared on each pass, or a retry that succeeds would still return the
                        // code of the failed one.
                        mExitCode = AppExitCodes::exitSuccess;
                        if (!driver->Run()) mExitCode = driver->mExitCode;
                        if (!(mCallerID == kCallerZUVSilent && mUIMode == kUIModeSilent)) break;

                        std::map<std::string, std::string> dictionary;
                        std::string message;
                        // The result is not checked: without a dictionary the message stays empty
                        // and the labels come from an empty map.
                        GetLocalizedRunError(dictionary, message);
                        std::string retryLabel = Platform::TextFor(dictionary, "locRetry");
                        std::string quitLabel = Platform::TextFor(dictionary, "locQuit");
                        // Only these three conditions, which the user may be able to clear, offer
                        // another try. Any other code ends the loop and is returned as it is.
                        if (mExitCode != ErrorCodes::kNotEnoughDiskSpace &&
                            mExitCode != ErrorCodes::kConflictingProcessRunning &&
                            mExitCode != ErrorCodes::kAnotherInstanceRunning)
                            break;
                        // Retry is the default button and answers false, so the loop goes on;
                        // quitting keeps the failed pass's code.
                        if (DisplayAlert(message, retryLabel, quitLabel)) break;  // quit
                    }
                }
            }
        }
        // The driver goes before the closing line is written, so whatever its destruction does
        // comes ahead of that line and while the engine is still whole.
        driver.reset();
    } catch (const std::exception& e) {
        QLM_Logger_Log("%s: %s: InstallerEngine::Main caught an exception: %s\n", "QLM", "_info_", e.what());
        driver.reset();
        mExitCode = AppExitCodes::exitException;
    } catch (...) {
        QLM_Logger_Log("%s: %s: InstallerEngine::Main caught an unknown exception\n", "QLM", "_info_");
        driver.reset();
        mExitCode = AppExitCodes::exitException;
    }
    FinishMain();
    return mExitCode;
}

void InstallerEngine::FinishMain() {
    QLM_Logger_Log("%s: %s: Returning from InstallerEngine::Main\n", "QLM", "_info_");
    WriteEndLine(mExitCode);
}

void InstallerEngine::WriteBeginLine() { WriteOut("Begin Orvex Update\n"); }

void InstallerEngine::WriteEndLine(int inExitCode) {
    WriteOut("End Orvex Update.  Exit code: " + std::to_string(inExitCode) + "\n");
}

// Without a "mode" argument the constructor's full GUI mode stands. Only the listed spellings are
// accepted, so "--mode=SILENT" and a bare "--mode", whose value is empty, both answer false.
bool InstallerEngine::ProcessArgumentVector(const std::vector<std::string>& inArguments) {
    QLM_Logger_Log("%s: %s: Called InstallerEngine::ProcessArgumentVector\n", "QLM", "_info_");
    ArgumentsToArgumentKeyValuePairs(inArguments.begin(), inArguments.end(),
                                     std::inserter(mArgumentMap, mArgumentMap.end()));
    std::map<std::string, std::string>::const_iterator mode = mArgumentMap.find("mode");
    if (mode != mArgumentMap.end()) {
        const std::string& value = mode->second;
        if (value == "gui" || value == "GUI") {
            mUIMode = kUIModeFullGUI;
        } else if (value == "terminal" || value == "Terminal") {
            mUIMode = kUIModeTerminal;
        } else if (value == "silent" || value == "Silent") {
            mUIMode = kUIModeSilent;
        } else {
            QLM_Logger_Log("%s: %s: Returning from InstallerEngine::ProcessArgumentVector\n", "QLM", "_info_");
            return false;
        }
    }
    // The caller counts in silent mode alone: "--mode=gui --callerID=ZUV6" leaves kCallerDefault,
    // and an unknown callerID is ignored rather than refused.
    if (mUIMode == kUIModeSilent) {
        std::map<std::string, std::string>::const_iterator caller = mArgumentMap.find("callerID");
        if (caller != mArgumentMap.end() && caller->second == "ZUV6") mCallerID = kCallerZUVSilent;
    }
    QLM_Logger_Log("%s: %s: Returning from InstallerEngine::ProcessArgumentVector\n", "QLM", "_info_");
    return true;
}

PayloadsManager* InstallerEngine::InitializePayloadsManager() {
    QLM_Logger_Log("%s: %s: Called InstallerEngine::InitializePayloadsManager\n", "QLM", "_info_");
    // The pointer is set only after Initialize succeeds, so a failure leaves it null and the next
    // request tries again. A non-null pointer also tells the destructor that there is an instance
    // to release.
    if (mPayloadsManager == nullptr &&
        PayloadsManager::Initialize(mSourceFolder, PayloadProxyFileConstants::kProxyFileTypeFull))
        mPayloadsManager = PayloadsManager::Instance();
    QLM_Logger_Log("%s: %s: Returning from InstallerEngine::InitializePayloadsManager\n", "QLM", "_info_");
    return mPayloadsManager;
}

PayloadsManager* InstallerEngine::GetPayloadsManager() {
    if (mPayloadsManager == nullptr) return InitializePayloadsManager();
    return mPayloadsManager;
}

bool InstallerEngine::DisplayAlert(std::string inMessage, std::string inDefaultButton, std::string inAlternateButton) {
    return GenericUtils::DisplayAlert(inMessage, inDefaultButton, inAlternateButton);
}

// The dictionary comes first: if it does not load, no payload engine is created just to word an
// error. Otherwise this call may itself be the first use that creates it.
bool InstallerEngine::GetLocalizedRunError(std::map<std::string, std::string>& ioDictionary, std::string& outMessage) {
    if (!LocalizationUtilities::GetDictionaryForLanguage(this, ioDictionary)) return false;
    PayloadsManager* payloadsManager = GetPayloadsManager();
    if (payloadsManager != nullptr) outMessage = payloadsManager->GetLocalizedErrorString(ioDictionary);
    return true;
}

// Lets no exception out of the lookup, so a caller already reporting a failure does not meet a
// second one. Text set before a throw is dropped.
std::string InstallerEngine::RunErrorMessage() {
    std::string message;
    try {
        std::map<std::string, std::string> dictionary;
        GetLocalizedRunError(dictionary, message);
    } catch (...) {
        message.clear();
    }
    return message;
}
