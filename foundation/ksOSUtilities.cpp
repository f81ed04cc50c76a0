/*
 * Puts operating-system services behind plain functions, with the parts that depend on the desktop
 * or the session supplied from outside. The setting reader and the window hooks are shared state
 * behind one mutex: setters replace them, and callers take a copy under the lock and run it after
 * release. A missing hook falls back to a headless answer or, for opening a file, to spawning the
 * desktop's opener. Path spelling is resolved folder by folder through a case-insensitive lookup.
 */
#include "foundation/ksOSUtilities.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksSysUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef QUORIN_VERSION
#error "QUORIN_VERSION must be defined by the build"
#endif

// POSIX leaves this declaration to the program. It hands the process's own environment on to the
// spawned opener.
extern char** environ;

namespace fs = std::filesystem;

namespace {

std::mutex gHooksMutex;
TMachineSettingReader gSettingReader;
TWindowHooks gWindowHooks;

// The copy lets the caller run the reader with the mutex released. A reader that called
// SetMachineSettingReader under the lock would deadlock, as the mutex is not recursive.
TMachineSettingReader SettingReader() {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  return gSettingReader;
}

TWindowHooks WindowHooks() {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  return gWindowHooks;
}

// Four dot-separated integers, or false.
bool ReadFourPartVersion(std::string_view text, int64_t (&parts)[4]) {
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t dot = text.find('.', start);
    // The first three parts must end at a dot and the fourth must not: "1.2.3" fails at the third
    // part, "1.2.3.4.5" at the fourth.
    if ((i < 3) != (dot != std::string_view::npos)) return false;
    std::string_view part = text.substr(start, i < 3 ? dot - start : std::string_view::npos);
    if (!TryStrToInt(part, parts[i])) return false;
    start = dot + 1;
  }
  return true;
}

// Closes the descriptor when it goes.
struct TFd {
  // May be negative after a failed open; the destructor then closes nothing.
  int Fd;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// The spelling on disk of one name in a folder, or the name unchanged.
std::string LongNameIn(const std::string& folder, const std::string& name) {
  // A path that ends in "/" gives an empty last name, which has nothing to look up.
  if (name.empty()) return name;
  std::string found = FindFileIgnoreCase(folder, name);
  return found.empty() ? name : fs::path(found).filename().string();
}

} // namespace

void SetMachineSettingReader(TMachineSettingReader reader) {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  gSettingReader = std::move(reader);
}

std::string ReadMachineSetting(const std::string& key, const std::string& name) {
  TMachineSettingReader reader = SettingReader();
  // Calling an empty std::function throws, so an uninstalled reader is tested for first.
  return reader ? reader(key, name) : std::string();
}

std::string GetProgramFilesDir() {
  try {
    return ReadMachineSetting("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
  } catch (const std::exception& e) {
    throw Exception(std::string("[OSUtilities.GetProgramFilesDir]: ") + e.what());
  }
}

std::string GetFileVersionString(const std::string& fileName) {
  std::error_code ec;
  std::string exe = GetExeName();
  // The files are compared by identity, not by spelling, so a link or a relative path to the
  // executable matches too. A file that cannot be examined counts as another file.
  if (exe.empty() || !fs::equivalent(fileName, exe, ec) || ec) return {};
  return Trim(QUORIN_VERSION);
}

int CompareVersions(std::string_view v1, std::string_view v2) {
  int64_t a[4], b[4];
  if (!ReadFourPartVersion(v1, a) || !ReadFourPartVersion(v2, b)) return 0;
  for (int i = 0; i < 3; ++i) {
    if (a[i] < b[i]) return 1;
    if (a[i] > b[i]) return -1;
  }
  return 0;
}

void SetWindowHooks(TWindowHooks hooks) {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  gWindowHooks = std::move(hooks);
}

bool ForceForegroundWindow(TWindowHandle window) {
  TWindowHooks hooks = WindowHooks();
  return hooks.ForceForeground ? hooks.ForceForeground(window) : false;
}

TWindowHandle GetTrayWindow() {
  TWindowHooks hooks = WindowHooks();
  return hooks.TrayWindow ? hooks.TrayWindow() : 0;
}

bool ActivateWindowOrOpenFile(const std::string& caption, const std::string& fileName) {
  TWindowHooks hooks = WindowHooks();
  // Without a hook, or when no window has the caption, control goes on to opening the file.
  if (hooks.ActivateByCaption && hooks.ActivateByCaption(caption)) return true;
  std::string workingDir = fs::path(fileName).parent_path().string();
  if (hooks.OpenFile)
    hooks.OpenFile(fileName, workingDir);
  else
    ShellOpenFile(fileName, workingDir);
  return false;
}

void ShellOpenFile(const std::string& fileName, const std::string& workingDir) {
  std::error_code ec;
  // An absolute path can never be read as an option of the opener.
  std::string target = fs::absolute(fileName, ec).string();
  if (ec) target = fileName;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  // The folder change happens in the child only; this process keeps its working folder.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  std::string program = "xdg-open";
  // The spawn call wants writable char pointers and a closing null, hence data() of local strings
  // rather than literals.
  std::vector<char*> argv = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  // Searches PATH for the opener and returns the error number itself, 0 on success.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  // The opener is not waited for, but it is reaped so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string GetTempDirectory() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return IncludeTrailingPathDelimiter(ec ? std::string("/tmp") : temp.string());
}

bool IsFileInUse(const std::string& fileName) {
  std::error_code ec;
  if (!fs::exists(fileName, ec) || fs::is_directory(fileName, ec)) return false;
  TFd file(open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // Whatever the reason for the failed open, the answer is true, so an existing file without write
  // permission also counts as in use.
  if (file.Fd < 0) return true;
  // Probe both advisory lock kinds: the desktop's programs use either. The
  // probe's own locks go when the descriptor closes.
  if (flock(file.Fd, LOCK_EX | LOCK_NB) != 0) return true;
  // The zeroed fields make the range start at offset 0 and run to the end of the file, and leave
  // l_pid at the 0 this command requires.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // An open-file-description probe also sees classic record locks, those of
  // this very process included.
  if (fcntl(file.Fd, F_OFD_GETLK, &probe) != 0) return false;
  // The kernel sets F_UNLCK when the lock could have been placed; otherwise it describes the lock
  // in the way.
  return probe.l_type != F_UNLCK;
}

std::string LongNameOfPath(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return LongNameIn(".", path);
  // For "/name" the folder text before the slash is empty, so the root is named outright.
  std::string folder = slash == 0 ? "/" : ExpandLongPathName(path.substr(0, slash));
  return LongNameIn(folder, path.substr(slash + 1));
}

std::string ExpandLongPathName(const std::string& path) {
  // Resolved part by part, each part looked up in the folder already resolved.
  std::string result = !path.empty() && path[0] == '/' ? "/" : "";
  // Tells whether a separator is due before the next part: the first part follows "/" or nothing
  // directly. Empty parts are dropped, so "a//b/" becomes "a/b".
  bool anyPart = false;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) {
      std::string name = LongNameIn(result.empty() ? "." : result, part);
      result = (anyPart ? result + "/" : result) + name;
      anyPart = true;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return result;
}
