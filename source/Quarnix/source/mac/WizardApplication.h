// The graphical application: opens the window system, makes the wizard window's controller and
// hands the main thread to the application loop, which ends the process itself.
#pragma once

// Runs the application with the command line (argc texts in argv, the program path first).
// Never returns once the window system is up; returns the exit code when it cannot start
// (no display).
int WizardApplicationMain(int argc, char** argv);
