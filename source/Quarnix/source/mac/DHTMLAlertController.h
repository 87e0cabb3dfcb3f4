// The process's one HTML alert window as the publishers see it. The window itself is made once,
// on first use, by the factory installed here: the graphical program installs the real window's,
// tests install a stand-in; without one the alert refuses every page.
#pragma once

#include <string>

class DHTMLAlertController {
public:
    virtual ~DHTMLAlertController() = default;
    // Shows the page html modally until it calls UIExitDialog; *result then holds its exit text
    // (empty when it gave none). False at once when the alert already shows a page.
    virtual bool showDHTMLAlert(const std::string* html, std::string* result) = 0;
    // While an alert is shown: closes its window as its close button does (the alert ends with
    // no exit text once its page's dialog, if any, has ended) and answers true; false otherwise.
    virtual bool closeShownAlert() { return false; }
};

// Makes the alert controller; called at most once per process, on the first alert. The result
// is never destroyed.
typedef DHTMLAlertController* (*DHTMLAlertControllerFactory)();

// Installs the factory; must happen before the first alert of the process (later calls have no
// effect on an alert controller already made). Null restores the refusing default.
void SetDHTMLAlertControllerFactory(DHTMLAlertControllerFactory factory);

// The process's alert controller, made through the factory on the first call (thread-safe
// one-time initialisation) and shared by every publisher afterwards.
DHTMLAlertController& SharedDHTMLAlertController();

// closeShownAlert of the process's alert controller when one has been made; false (and none is
// made) otherwise.
bool CloseSharedDHTMLAlert();
