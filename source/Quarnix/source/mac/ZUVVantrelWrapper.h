// The program's link to the update manager that can launch it: whether it did, and the report
// of the run's result through the update manager's results framework.
#pragma once

#include "Platform/UniString.h"

class ZUVVantrelWrapper {
public:
    // Whether the update manager launched the program: clientAppPath gives a string.
    static bool runningUnderZUV();
    // The update manager's client application path; null when there is none or on failure.
    static Platform::UniStringRef clientAppPath();
    // Reports a result code with a message (null: no message); true when the framework took it.
    static bool setVantrel(int inResultCode, const Platform::UniStringRef& inMessage);
    static bool setVantrel(int inResultCode);

    // The methods below are part of the link as built; nothing in the program calls them.

    // True for a null identifier; else whether it equals "ZUV_APP_ID" of the update manager's
    // installer data ("~/Library/Application Support/Orvex/Updater/Install/
    // OrvexUpdaterInstallerData.plist"); false when that file cannot be read.
    static bool testZUVID(const Platform::UniStringRef& inID);
    static bool cleanup();
    static bool cleanup(const Platform::UniStringRef& inID);
    static Platform::UniStringRef clientAppPath(const Platform::UniStringRef& inID);
    static bool runningUnderZUV(const Platform::UniStringRef& inID);

    // Reports of the outcome: to the update manager when it started the program, otherwise as an
    // alert panel with the bundle's localized texts.
    static void reportAlreadyUpToDate(const Platform::UniStringRef& inMessage);
    static void reportUpToDate(const Platform::UniStringRef& inMessage);
    static void reportUpdateFailed(const Platform::UniStringRef& inDetail);
    static void reportUpdateCancelled();
    static void reportUpdateFailedTryAgain(const Platform::UniStringRef& inDetail);

    ZUVVantrelWrapper() = delete;
};
