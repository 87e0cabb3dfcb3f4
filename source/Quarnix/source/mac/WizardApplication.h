// The graphical application: opens the window system, makes the wizard window's controller and
// hands the main thread to the application loop, which ends the process itself.
#pragma once

#include <string>

// Runs the application with the command line (argc texts in argv, the program path first).
// Never returns once the window system is up; returns the exit code when it cannot start
// (no display).
int WizardApplicationMain(int argc, char** argv);

// The one alert of a graphical run that ends before its window could show ("Startup error" with
// the message): a dialog on the display when one can be opened, always its line on standard
// error. Returns once it has been answered. Should the display be lost while it is up, the run
// ends there as it does once the alert is answered: with exitCode, Main's closing line and the
// report to the update manager.
void WizardApplicationStartupAlert(int argc, char** argv, const std::string& message, int exitCode);
