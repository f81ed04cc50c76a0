#pragma once
// Folders of the program and the checks on file names that come from outside.
//
// The program's own folder of a Windows installation is split in two here: the
// read-only resources live under the installation prefix's share folder, and
// the files the program writes beside itself (INI files, logs, key files,
// caches, grid layouts) live in a writable program-data folder. The Windows
// folder, where bare INI names end up, is the user's configuration folder.
// Each folder is relocated by an environment variable:
//   QUORIN_PROGRAM_DIR  program-data folder ($XDG_DATA_HOME/quorin)
//   QUORIN_CONFIG_DIR   configuration folder ($XDG_CONFIG_HOME/quorin)
//   QUORIN_SHARE_DIR    resources (<prefix>/share/quorin, prefix = the
//                       executable's folder's parent)

#include "foundation/ksSysUtils.h"

#include <string>
#include <string_view>

// A name that must be one plain file name and is not.
class EFileNameError : public Exception {
public:
  using Exception::Exception;
};

// The writable program-data folder, with a trailing "/"; created (mode 0700)
// when it does not exist yet.
std::string GetProgramDir();
// The user's configuration folder (where bare INI names belong), with a
// trailing "/"; created (mode 0700) when it does not exist yet.
std::string GetWindowsDir();
// The folder of read-only resources (style sheets, HTML, help), with a
// trailing "/". Never created.
std::string GetShareDir();
// Full path of the running executable.
std::string GetExeName();

// One line naming a setup folder that a start needs and that does not exist,
// or empty: the program-data folder (the installation makes it), and a
// configuration folder that QUORIN_CONFIG_DIR names (the default one is the
// user's own and is made when missing). Makes nothing.
std::string MissingSetupFolder();

// True when name is one plain file-name component: not empty, not "." or
// "..", without "/", "\" or control characters.
bool IsPlainFileName(std::string_view name);
// Raises EFileNameError "'<name>' is not a valid file name" unless name is a
// plain file name.
void CheckPlainFileName(std::string_view name);

// Full path of the entry of folder whose name equals name ignoring case (the
// exact spelling preferred); empty when there is none.
std::string FindFileIgnoreCase(std::string_view folder, std::string_view name);
// The existing entry as FindFileIgnoreCase finds it, otherwise folder + name
// with the spelling given (for a file about to be created).
std::string FileInFolder(std::string_view folder, std::string_view name);
// The folder with a "/" at its end (added only when missing).
std::string IncludeTrailingPathDelimiter(std::string_view folder);
