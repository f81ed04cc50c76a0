/*
 * Appends log lines to one text file shared by the program's threads. InitLogging takes effect
 * once: it stores the file name, reads the level from an INI file and starts the log; until then
 * messages are dropped. Log and LogStrings filter by level and pass their text to WriteLogFile,
 * which holds FMutex while it writes the line and rotates a file grown too large. Errors don't
 * reach the caller: a failed write leaves a note in a fallback file instead.
 */
#include "foundation/ksKestrinLog.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const DefaultIniName = "KestrinLogging.ini";
const char* const FallbackLogName = "KestrinLogging.log";
const char* const LineBreak = "\r\n";

std::string StartedLine() {
  return DateTimeToStr(Now()) + ":" + "Log Started" + LineBreak;
}

// Writes all of text to the descriptor, or raises.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  // write may take fewer bytes than asked: if 60 of 100 go out, the next pass sends the remaining
  // 40 from offset 60.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    done += static_cast<std::size_t>(n);
  }
}

// Owns a descriptor and closes it on scope exit, also when WriteAll raises. A failed open may be
// stored too, so callers test Fd before use. Copying is barred because two owners would close the
// same number twice.
struct TFd {
  int Fd;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// An INI boolean as a person writes it: "true" (any case) or a non-zero number.
bool ReadIniFlag(const TIniFile& ini, const std::string& section, const std::string& ident) {
  // ReadBool understands only numbers and would give false for "true", so the word is tested
  // first. "2" counts as on, "yes" as off.
  return SameText(Trim(ini.ReadString(section, ident, "")), "true") || ini.ReadBool(section, ident, false);
}

// The user's own folder for the fallback file: the runtime folder, else the
// cache folder, with a private subfolder made 0700. Empty when none is usable.
std::string PrivateFallbackFolder() {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (runtime && runtime[0] == '/')
    base = runtime;
  else if (cache && cache[0] == '/')
    base = cache;
  else if (home && home[0] == '/')
    base = std::string(home) + "/.cache";
  else
    return {};
  std::error_code ec;
  // The error is ignored here because mkdir below fails as well when base is missing.
  fs::create_directories(base, ec);
  const std::string folder = base + "/quorin";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Only a real folder of our own, never a link someone placed there.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  // A folder left from earlier may be open to others: 0755 & 0077 is 0055, not zero, so it is
  // narrowed to 0700 or refused.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
  return folder;
}

// Renames from to to unless to exists; false when it does.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel tests and renames in one step, so a file another process creates meanwhile is not
  // overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS)
    throw std::system_error(errno, std::generic_category(), "rename " + from);
  // The file system cannot refuse to replace: check, then rename.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as an existing name.
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  fs::rename(from, to);
  return true;
}

} // namespace

TKestrinLog& KestrinLog() {
  static TKestrinLog log;
  return log;
}

void TKestrinLog::SetTimeStamps(bool value) {
  std::lock_guard<std::mutex> lock(FMutex);
  FTimeStamps = value;
}

void TKestrinLog::SetHeapFigure(bool value) {
  std::lock_guard<std::mutex> lock(FMutex);
  FHeapFigure = value;
}

void TKestrinLog::InitLogging(const std::string& appName, const std::string& errorLogFile,
                              const std::string& appLogFile, const std::string& sqlLogFile, bool startNew,
                              const std::string& iniFileName, int maxLogSize, int customerID, bool useTCP) {
  if (FInitialised.load()) return;
  try {
    std::lock_guard<std::mutex> lock(FMutex);
    // Two threads can both pass the first test; the one that waited for the lock must stop here.
    if (FInitialised.load()) return;
    FCustomerID = customerID;
    FAppName = appName;
    FErrorLogFile = errorLogFile;
    FAppLogFile = appLogFile;
    FSQLLogFile = sqlLogFile;
    FMaxLogSize = maxLogSize;
    FUseTCP = useTCP;
    // A logging INI that cannot be read or made still leaves the text log working.
    try {
      ReadSettings(iniFileName);
    } catch (...) {
    }
    try {
      // The extension is forced before the file is looked for, so "errors.txt" is tested, started
      // and later written as "errors.log".
      if (!FErrorLogFile.empty()) FErrorLogFile = fs::path(FErrorLogFile).replace_extension(".log").string();
      std::error_code ec;
      if (!FErrorLogFile.empty() && (startNew || !fs::exists(FErrorLogFile, ec))) StartLogFile();
    } catch (...) {
    }
    FInitialised.store(true);
  } catch (...) {
    // Set after a failure too, so initialisation is not tried again.
    FInitialised.store(true);
  }
}

void TKestrinLog::ReadSettings(const std::string& iniFileName) {
  const std::string name = iniFileName.empty() ? DefaultIniName : iniFileName;
  const std::string path = IsPlainFileName(name) ? FileInFolder(GetWindowsDir(), name) : name;
  std::error_code ec;
  // The defaults reach the disk before ini opens the same path below. If they cannot be written,
  // the exception ends this method and FLevel keeps the value it had.
  if (!fs::exists(path, ec)) {
    TIniFile created(path);
    created.WriteInteger("Logging", "Level", llWarning);
    created.WriteString("Logging", "TCP", "");
    created.WriteString("Logging", "HTTP", "");
  }
  TIniFile ini(path);
  std::string section = "Logging";
  // The level comes from one section only: when the application's section is chosen but has no
  // Level, llWarning applies, not the value in [Logging].
  if (!FAppName.empty() && ini.SectionExists(FAppName) && ReadIniFlag(ini, FAppName, "AppSpecificLogging"))
    section = FAppName;
  // TCP, HTTP, HTTPAlias and UseTCPTransport only direct the remote viewer.
  FLevel.store(ini.ReadInteger(section, "Level", llWarning));
}

// Empties or creates the log. A failure stays silent, and WriteLogFile then drops its lines if no
// file exists.
void TKestrinLog::StartLogFile() {
  try {
    std::error_code ec;
    fs::path file(FErrorLogFile);
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    TFd fd(::open(FErrorLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.Fd >= 0) WriteAll(fd.Fd, StartedLine());
  } catch (...) {
  }
}

void TKestrinLog::Log(const std::string& message, int msgNo, int level, const std::string& detail) {
  (void)msgNo; // the message number only ever reached the remote viewer's prefix
  try {
    // Lower numbers are more urgent: with FLevel at 2, a message of level 2 is written and one of
    // level 3 is dropped.
    if (!FInitialised.load() || FLevel.load() < level) return;
    WriteLogFile(detail.empty() ? message : message + ": " + detail, level);
  } catch (...) {
  }
}

void TKestrinLog::LogStrings(const std::string& message, int msgNo, int level,
                             const std::vector<std::string>& lines) {
  (void)msgNo;
  try {
    if (!FInitialised.load() || FLevel.load() < level) return;
    std::string text = message + ": ";
    // Breaks go between lines only, as WriteLogFile adds the last one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += LineBreak;
      text += lines[i];
    }
    WriteLogFile(text, level);
  } catch (...) {
  }
}

void TKestrinLog::LogInt(const std::string& message, int msgNo, int level, int64_t value) {
  try {
    Log(message, msgNo, level, IntToStr(value));
  } catch (...) {
  }
}

void TKestrinLog::LogSQL(const std::string&, const std::vector<std::string>&) {}
void TKestrinLog::EnterMethod(const std::string&) {}
void TKestrinLog::ExitMethod(const std::string&) {}

// Takes FMutex itself, so it must not be called with that lock held. The helpers it calls rely on
// the lock and do not take it.
void TKestrinLog::WriteLogFile(const std::string& text, int level) {
  (void)level;
  std::lock_guard<std::mutex> lock(FMutex);
  try {
    std::error_code ec;
    if (FErrorLogFile.empty() || !fs::exists(FErrorLogFile, ec)) return;
    std::string line;
    if (FTimeStamps) line += DateTimeToStr(Now()) + ": ";
    if (FHeapFigure) line += IntToStr(static_cast<int64_t>(mallinfo2().fordblks)) + ": ";
    line += text;
    line += LineBreak;
    WriteLine(line);
    // Measured after the write, so the file may pass the limit by its last line: with a limit of
    // 1000, 990 bytes plus a 30-byte line rotate at 1020. Zero or less turns rotation off.
    if (FMaxLogSize > 0 && fs::file_size(FErrorLogFile) > static_cast<std::uintmax_t>(FMaxLogSize))
      RotateLogFile();
  } catch (const std::exception& e) {
    WriteFallback(e.what());
  } catch (...) {
    WriteFallback("unknown error");
  }
}

void TKestrinLog::WriteLine(const std::string& line) {
  // The file is opened for each line and never created here: a log deleted
  // while the program runs stays gone until the next start.
  TFd fd(::open(FErrorLogFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (fd.Fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  WriteAll(fd.Fd, line);
}

void TKestrinLog::RotateLogFile() {
  // "errors.log" is moved to "errors.0", or to the first higher number that is free.
  const std::string base = fs::path(FErrorLogFile).replace_extension().string();
  for (unsigned n = 0;; ++n) {
    const std::string target = base + "." + std::to_string(n);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    // False means the name was taken since the test above, so the next number is tried; other
    // failures raise and end the loop.
    if (RenameNoReplace(FErrorLogFile, target)) break;
  }
  // The rename took the log away and WriteLine does not create files, so without this new one
  // logging would stop.
  TFd fd(::open(FErrorLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  WriteAll(fd.Fd, StartedLine());
}

// Runs with FMutex held and must not log itself. Each call truncates the file, so it holds only
// the latest failure.
void TKestrinLog::WriteFallback(const std::string& message) {
  try {
    const std::string folder = PrivateFallbackFolder();
    if (folder.empty()) return;
    const std::string path = folder + "/" + FallbackLogName;
    TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Fd < 0) return;
    WriteAll(fd.Fd,
             DateTimeToStr(Now()) + ":" + "Error with file: " + FErrorLogFile + " " + message + LineBreak);
  } catch (...) {
  }
}

void TDataModuleLogging::SetLogLevel(int value) {
  if (value == FLogLevel) return;
  FLogLevel = value;
  FLog.SetLevel(value);
}
