#pragma once
// The program block of quorin: reads the command line before the windowing
// toolkit sees it, makes the long-lived objects in their fixed order (the
// session and the data module, the main window, the UI services module),
// logs in and runs the message loop.

#include <string>

// Runs the program; the process's exit status.
int RunQuorinProgram(int argc, char** argv);

// The message an automation switch gets while the automation server is not
// part of the build.
std::string AutomationUnavailableMessage(const std::string& switchText);
