#pragma once
// The desktop's helpers for handing things to the user's applications:
// running a helper program without a shell (arguments passed as they are),
// and asking the desktop which application handles a file or a mail link.

#include <string>
#include <vector>

// Runs a program found on PATH with the arguments, waits for it and returns
// its exit code (127 when it cannot be started, 128 + signal when killed).
// stdinFile, when not empty, is the program's standard input; the standard
// output is returned in output when it is given.
int RunDesktopProgram(const std::vector<std::string>& argv, const std::string& stdinFile = "",
                      std::string* output = nullptr);

// True when the program is found on PATH (or is an executable path).
bool DesktopProgramExists(const std::string& program);

// The desktop entry ("thunderbird.desktop") of the application that opens the
// MIME type or URL scheme handler type ("x-scheme-handler/mailto"); empty
// when none is set up or the desktop's tools are missing.
std::string DefaultApplicationFor(const std::string& mimeType);
// The MIME type the desktop gives the file ("text/csv"); empty when unknown.
std::string MimeTypeOfFile(const std::string& path);
// The "Name" of a desktop entry, found in the XDG data folders; empty when
// the entry is not found.
std::string DesktopEntryName(const std::string& desktopEntry);
// True when the desktop has an application for the file's type.
bool DesktopCanOpenFile(const std::string& path);
