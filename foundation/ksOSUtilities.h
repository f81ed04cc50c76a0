#pragma once
// Operating-system routines: machine settings, the program's version, the
// temporary folder, window activation, files in use, on-disk name spelling and
// version comparison.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Machine settings: the values a Windows installation keeps in the registry
// (a key path and a value name). The session settings install the reader at
// start-up; until then every value is empty.

using TMachineSettingReader = std::function<std::string(const std::string& key, const std::string& name)>;
void SetMachineSettingReader(TMachineSettingReader reader);
std::string ReadMachineSetting(const std::string& key, const std::string& name);

// The machine setting ProgramFilesDir of "SOFTWARE\Microsoft\Windows\CurrentVersion".
// A failure is raised again as "[OSUtilities.GetProgramFilesDir]: " + message.
std::string GetProgramFilesDir();

// ---------------------------------------------------------------------------
// Versions

// The version this program was built as, for the running executable; empty
// for any other file (no other file carries a version of ours).
std::string GetFileVersionString(const std::string& fileName);

// Both texts read as four dot-separated integers; the first three parts are
// compared: 1 when v1 is lower, -1 when v1 is higher, 0 when equal or when
// either text is not four integers.
int CompareVersions(std::string_view v1, std::string_view v2);

// ---------------------------------------------------------------------------
// Windows belong to the user interface, which installs these hooks; headless
// no window exists, so nothing is activated and there is no taskbar.

using TWindowHandle = std::uintptr_t;

struct TWindowHooks {
  // Restores the window and brings it to the foreground; true when it is the
  // foreground window afterwards.
  std::function<bool(TWindowHandle)> ForceForeground;
  // The taskbar (system tray) window, 0 when there is none.
  std::function<TWindowHandle()> TrayWindow;
  // Restores and brings to the front the top-level window with this caption;
  // false when there is no such window.
  std::function<bool(const std::string& caption)> ActivateByCaption;
  // Opens a file with the desktop's program for it, in the given working folder.
  std::function<void(const std::string& fileName, const std::string& workingDir)> OpenFile;
};

// Replaces the hooks; an empty member keeps the headless behaviour.
void SetWindowHooks(TWindowHooks hooks);

bool ForceForegroundWindow(TWindowHandle window);
TWindowHandle GetTrayWindow();
// Activates the window with the caption and returns true; otherwise opens the
// file (its folder as working folder) and returns false.
bool ActivateWindowOrOpenFile(const std::string& caption, const std::string& fileName);
// Opens a file with the desktop's opener (xdg-open) without waiting for it.
// The file is passed as one absolute argument, never through a shell.
void ShellOpenFile(const std::string& fileName, const std::string& workingDir);

// ---------------------------------------------------------------------------
// Files

// The system's temporary folder, with a trailing "/".
std::string GetTempDirectory();

// True when the file exists and cannot be opened for reading and writing, or
// another open of it holds a lock (fcntl or flock) that an exclusive lock
// would conflict with.
bool IsFileInUse(const std::string& fileName);

// The last part of the path with the spelling it has on disk (matched
// ignoring case); the part after the last "/" unchanged when not found.
std::string LongNameOfPath(const std::string& path);
// The whole path with every part spelled as on disk, as far as the parts exist.
std::string ExpandLongPathName(const std::string& path);
