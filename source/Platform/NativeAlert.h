// The native two-button alert of a headless machine. Answers come from the file named by
// QUARNIX_ALERT_ANSWERS (one "default" or "alternate" a line, used in order), else from a
// terminal on standard input, else "alternate", so an unattended run never waits or loops.
// Every alert is also written as one line on standard error.
#pragma once

#include <string>

namespace Platform {

enum class AlertAnswer { kDefault, kAlternate };

// Prepares the alert service: reads the answers file once. Later calls do nothing; RunAlert
// calls it itself when needed.
void LoadAlertService();

// Shows one alert with the message and the two button titles and returns the button chosen.
// A file answer other than "default" (also a missing line or an unreadable file) is
// "alternate"; a terminal is asked until it answers, and its end of input is "alternate".
AlertAnswer RunAlert(const std::string& message, const std::string& defaultButton,
                     const std::string& alternateButton);

// Shows an alert panel with a title, a message and its one button (critical or informational).
// There is nothing to choose, so no answer is read; the panel is one line on standard error.
void ShowPanel(const std::string& title, const std::string& message, const std::string& button, bool critical);

}  // namespace Platform
