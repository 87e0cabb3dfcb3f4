// The native two-button alert of a headless machine. Answers come from the file named by
// QUARNIX_ALERT_ANSWERS (one "default" or "alternate" a line, used in order), else from a
// terminal on standard input, else "alternate", so an unattended run never waits or loops.
// Every alert is also written as one line on standard error. A window system may install a
// presenter that shows alerts as real dialogs; the answers file still takes precedence, so a run
// with QUARNIX_ALERT_ANSWERS never waits for a person. A setting that names no regular file (a
// FIFO, a device, a folder, a link) or a file larger than kAlertAnswersMaxBytes counts as unset.
#pragma once

#include <string>

namespace Platform {

enum class AlertAnswer { kDefault, kAlternate };

// One alert: a message, an optional informative text below it, and its buttons (no alternate
// button when alternateButton is empty).
struct AlertRequest {
    std::string message;
    std::string informativeText;
    std::string defaultButton;
    std::string alternateButton;
    bool critical = false;
    // The answer of a two-button dialog closed without a choice (its window's close request): the
    // alternate (cancelling) one, unless the alert's cautious answer is its default.
    AlertAnswer closedAnswer = AlertAnswer::kAlternate;
};

// Shows alerts to a person; installed by the window system of the graphical mode.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual AlertAnswer Present(const AlertRequest& request) = 0;
};

// Installs the presenter (null removes it). Not owned; it must outlive its installation.
void SetAlertPresenter(AlertPresenter* presenter);

// Prepares the alert service: reads the answers file once. Later calls do nothing; RunAlert
// calls it itself when needed.
void LoadAlertService();

// Shows one alert with the message and the two button titles and returns the button chosen.
// A file answer other than "default" (also a missing line or an unreadable file) is
// "alternate"; a terminal is asked until it answers, and its end of input is "alternate".
AlertAnswer RunAlert(const std::string& message, const std::string& defaultButton,
                     const std::string& alternateButton);

// The same for a request with an informative text. With a presenter installed and no answers
// file, the presenter shows it and answers.
AlertAnswer RunAlert(const AlertRequest& request);

// Shows an alert panel with a title, a message and its one button (critical or informational).
// There is nothing to choose, so no answer is read; the panel is one line on standard error,
// and a dialog as well when a presenter is installed and there is no answers file.
void ShowPanel(const std::string& title, const std::string& message, const std::string& button, bool critical);

}  // namespace Platform
