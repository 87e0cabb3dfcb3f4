// The graphical driver (the default mode) and the statics through which the wizard, the worker
// threads and the privileged launch reach the run's engine and authorization object.
#pragma once

#include <memory>

#include "UIDriver.h"

class AuthExec;

class UIDriverFullGUI : public UIDriver {
public:
    // Holder of the process-wide statics of the graphical run.
    class UIDriverFullGUIData {
    public:
        UIDriverFullGUIData() = default;
        ~UIDriverFullGUIData();  // releases sAuthExec when it is set
        UIDriverFullGUIData(const UIDriverFullGUIData&) = delete;
        UIDriverFullGUIData& operator=(const UIDriverFullGUIData&) = delete;

        static InstallerEngine* sInstallerEngine;  // the run's engine, set by the driver
        static AuthExec* sAuthExec;                // the authorization object; may be null
        static bool sGUIInitialized;               // the wizard's application has launched
    };

    // Sets sInstallerEngine to the engine, sAuthExec to null and sGUIInitialized to false.
    explicit UIDriverFullGUI(InstallerEngine& inEngine);
    ~UIDriverFullGUI() override;

    bool HasSufficientCredentials() override { return true; }
    bool Run() override;
    bool Alert(const std::string&, const std::string&, const std::string&) override { return false; }

private:
    std::unique_ptr<UIDriverFullGUIData> mData;
};
