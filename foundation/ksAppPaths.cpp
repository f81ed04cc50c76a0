/*
 * Works out the program's folders from environment variables with XDG and home defaults, and finds
 * files whatever the case of their names. The variables are read anew on each call, and nothing is
 * cached. GetProgramDir and GetWindowsDir create the folder they return, so MissingSetupFolder has
 * to run before them to notice a missing one.
 */
#include "foundation/ksAppPaths.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeDir() {
  std::string home = EnvValue("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pwd{};
  passwd* found = nullptr;
  // The strings of the entry lie in buf, so the folder is copied into the result before buf goes.
  if (getpwuid_r(getuid(), &pwd, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

// The folder named by the override variable, else the XDG base folder (or its
// default under the home folder) with the program's own subfolder.
std::string UserFolder(const char* overrideVar, const char* xdgVar, const char* homeDefault) {
  std::string folder = EnvValue(overrideVar);
  if (folder.empty()) {
    std::string base = EnvValue(xdgVar);
    // XDG asks to ignore relative base folders.
    if (base.empty() || base[0] != '/') base = HomeDir() + "/" + homeDefault;
    // The subfolder is added to a base folder only: XDG_DATA_HOME=/data gives /data/quorin/, while
    // an override of /srv/q is taken as it is and gives /srv/q/.
    folder = base + "/quorin";
  }
  return IncludeTrailingPathDelimiter(folder);
}

void EnsureFolder(const std::string& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  // The mode is set only when a folder was newly made, so an existing one keeps its own. Errors
  // raise nothing here; they show when a file in the folder is used.
  if (fs::create_directories(folder, ec))
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

} // namespace

std::string IncludeTrailingPathDelimiter(std::string_view folder) {
  std::string result(folder);
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

std::string GetProgramDir() {
  std::string folder = UserFolder("QUORIN_PROGRAM_DIR", "XDG_DATA_HOME", ".local/share");
  EnsureFolder(folder);
  return folder;
}

std::string GetWindowsDir() {
  std::string folder = UserFolder("QUORIN_CONFIG_DIR", "XDG_CONFIG_HOME", ".config");
  EnsureFolder(folder);
  return folder;
}

std::string MissingSetupFolder() {
  std::error_code ec;
  // UserFolder only works out the path; GetProgramDir would create the folder and hide that it was
  // missing.
  const std::string program = UserFolder("QUORIN_PROGRAM_DIR", "XDG_DATA_HOME", ".local/share");
  if (!fs::is_directory(program, ec)) {
    if (!EnvValue("QUORIN_PROGRAM_DIR").empty())
      return "The program-data folder " + program + " that QUORIN_PROGRAM_DIR names does not exist";
    return "The program-data folder " + program +
           " does not exist: set QUORIN_PROGRAM_DIR to the setup's program-data folder";
  }
  const std::string config = EnvValue("QUORIN_CONFIG_DIR");
  if (!config.empty() && !fs::is_directory(config, ec))
    return "The configuration folder " + IncludeTrailingPathDelimiter(config) +
           " that QUORIN_CONFIG_DIR names does not exist";
  return {};
}

std::string GetExeName() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string GetShareDir() {
  std::string folder = EnvValue("QUORIN_SHARE_DIR");
  if (folder.empty()) {
    fs::path exe = GetExeName();
    // The first parent is the executable's folder and the second the prefix: /usr/bin/x gives
    // /usr/share/quorin.
    folder = (exe.parent_path().parent_path() / "share" / "quorin").string();
  }
  return IncludeTrailingPathDelimiter(folder);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Without the cast, bytes from 128 up would be negative where char is signed, and names with
  // UTF-8 letters would be refused.
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

void CheckPlainFileName(std::string_view name) {
  if (!IsPlainFileName(name)) throw EFileNameError("'" + std::string(name) + "' is not a valid file name");
}

std::string FindFileIgnoreCase(std::string_view folder, std::string_view name) {
  std::error_code ec;
  const fs::path dir(folder);
  // symlink_status does not follow a link, so a link whose target is gone still counts as an
  // entry.
  if (fs::exists(fs::symlink_status(dir / name, ec))) return (dir / name).string();
  if (!IsPlainFileName(name)) return {};
  // Several spellings may exist: take the first in name order so the choice is stable.
  std::string best;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    // For "data.ini" with both "Data.ini" and "DATA.INI" present, "DATA.INI" wins, because
    // capitals sort first; the order of a directory listing is not fixed.
    if (SameText(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  return best.empty() ? std::string() : (dir / best).string();
}

std::string FileInFolder(std::string_view folder, std::string_view name) {
  // A file that exists in another case is used again, so that no second one appears beside it.
  std::string found = FindFileIgnoreCase(folder, name);
  return found.empty() ? IncludeTrailingPathDelimiter(folder) + std::string(name) : found;
}
