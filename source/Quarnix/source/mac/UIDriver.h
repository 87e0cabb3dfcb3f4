// Base of the user-interface drivers: one run of the program in one mode for InstallerEngine.
#pragma once

#include <string>

class InstallerEngine;

class UIDriver {
public:
    explicit UIDriver(InstallerEngine& inEngine) : mEngine(inEngine), mExitCode(0) {}
    virtual ~UIDriver() {}
    UIDriver(const UIDriver&) = delete;
    UIDriver& operator=(const UIDriver&) = delete;

    // Whether the process has the rights this mode needs.
    virtual bool HasSufficientCredentials() { return true; }
    // Runs the install; false on failure, with the exit code in mExitCode.
    virtual bool Run() { return true; }
    // A message and two button texts; nothing calls it.
    virtual bool Alert(const std::string&, const std::string&, const std::string&) { return false; }

    // The code of a run whose payload engine could not be created: 12 when Mirl cannot be
    // opened (no installed product can be found), otherwise the general failure.
    static int EngineCreationFailureCode();

    // Whether the root's "tmp", where the log and the installer locks live, is there for the
    // install (made now when it can be). When it is missing and cannot be made, standard error
    // says why and mExitCode becomes 9999: without it no installer lock could be taken.
    bool RootTmpIsReady();

    InstallerEngine& mEngine;
    int mExitCode;
};
