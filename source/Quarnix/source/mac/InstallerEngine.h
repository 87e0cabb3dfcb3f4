// The run's top object: the patch folder, the command line and its mode, the caller, the exit
// code, and the payload engine it creates on first use. One lives on main's stack for the run.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileSystemPath.h"

class PayloadsManager;
class UIDriver;

// Exit codes of the program besides the payload engine's error codes.
namespace AppExitCodes {
const int exitSuccess = 0;
const int exitBadCommandLine = 1;         // an unrecognised "mode" value
const int exitUnknownMode = 2;            // a mode number the parser never produces
const int exitAuthorizationFailed = 4;    // the relaunching parent's authorization failed
const int exitNoDisplay = 3;              // the graphical mode found no display to open its window on
const int exitTerminalMode = 5;           // terminal mode has no driver
const int exitInsufficientCredentials = 14;
const int exitException = 9999;           // an exception ended the run
}  // namespace AppExitCodes

class InstallerEngine {
public:
    enum UIMode { kUIModeFullGUI = 0, kUIModeTerminal = 1, kUIModeSilent = 2 };
    enum CallerID { kCallerZUVSilent = 1, kCallerDefault = 2 };

    // Throws std::runtime_error when the text is not a valid path.
    explicit InstallerEngine(const std::string& inSourceFolder);
    ~InstallerEngine();
    InstallerEngine(const InstallerEngine&) = delete;
    InstallerEngine& operator=(const InstallerEngine&) = delete;

    // Runs the whole install run for the command line (program path first); returns the exit
    // code, also kept in mExitCode.
    int Main(const std::vector<std::string>& inArguments);
    // Main's last steps: its return logged and the closing line written with mExitCode.
    void FinishMain();

    // The opening and closing lines of a run on standard output, flushed; also written for a run
    // that ends before an engine could take it.
    static void WriteBeginLine();
    static void WriteEndLine(int inExitCode);

    // Parses the command line into mArgumentMap, mUIMode and mCallerID; false when the "mode"
    // value is not recognised.
    bool ProcessArgumentVector(const std::vector<std::string>& inArguments);

    // The payload engine, created on first use; null when it cannot be created.
    PayloadsManager* InitializePayloadsManager();
    PayloadsManager* GetPayloadsManager();

    // The native two-button alert; true when the alternate button was chosen.
    bool DisplayAlert(std::string inMessage, std::string inDefaultButton, std::string inAlternateButton);

    // Loads the string dictionary of the user's language into ioDictionary and, when it loads
    // and a payload engine can be had, words the payload engine's error into outMessage.
    // False when the dictionary does not load (outMessage then stays as it was).
    bool GetLocalizedRunError(std::map<std::string, std::string>& ioDictionary, std::string& outMessage);
    // The same message alone; empty when there is no string dictionary or no payload engine, also
    // when making them throws.
    std::string RunErrorMessage();

    // Makes the driver for a mode (null for terminal and unknown modes). Tests may replace it
    // to run Main with a driver of their own; it is restored by passing null.
    typedef std::unique_ptr<UIDriver> (*DriverFactory)(InstallerEngine& engine, int uiMode);
    static void SetDriverFactoryForTesting(DriverFactory factory);

    // The run's state. Set once by Main before any driver exists; drivers and the user
    // interface read it.
    PayloadsManager* mPayloadsManager;
    FileSystemPath mSourceFolder;
    std::vector<std::string> mArguments;
    std::map<std::string, std::string> mArgumentMap;
    int mUIMode;
    int mCallerID;
    int mExitCode;
};
