#include "foundation/ksSafeSave.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::string_view TempSuffix = ".sav";
constexpr std::size_t RandomDigits = 16;
// Base names longer than this are cut in the temporary name, which must stay
// within the 255 bytes a file name may have.
constexpr std::size_t MaxBaseInTempName = 200;
constexpr int MaxNameAttempts = 100;
constexpr time_t StaleAge = time_t{24} * 60 * 60;

std::mutex NameSourceLock;
TSafeNameSource NameSource;

std::string RandomHex() {
  unsigned char bytes[RandomDigits / 2];
  std::size_t done = 0;
  while (done < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ESafeSaveError("", std::generic_category().message(errno));
    done += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string NextRandomPart() {
  std::lock_guard<std::mutex> guard(NameSourceLock);
  return NameSource ? NameSource() : RandomHex();
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The folder part of a path ("." for a bare name) and the name part.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder == "/") return "/" + name;
  return folder + "/" + name;
}

// The process's umask, read without changing it (umask(2) would, for a moment,
// for every thread).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

std::mutex SweptFoldersLock;
std::set<std::string> SweptFolders;

// Best effort: removes this user's temporaries of a save older than a day.
// Leftovers come from saves killed with their process, so one sweep of a
// folder per process finds them all; later saves there do not read the
// folder again.
void RemoveStaleTemporaries(const std::string& folder) {
  {
    std::lock_guard<std::mutex> guard(SweptFoldersLock);
    if (!SweptFolders.insert(folder).second) return;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const time_t now = std::time(nullptr);
  const uid_t me = ::geteuid();
  while (dirent* entry = ::readdir(dir)) {
    if (!IsSafeSaveTempName(entry->d_name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (now - st.st_mtime <= StaleAge) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

} // namespace

ESafeSaveError::ESafeSaveError(const std::string& target, const std::string& reason)
    : Exception("Cannot save file " + target + ": " + reason), FReason(reason) {}

bool IsSafeSaveTempName(std::string_view name) {
  // "." + base + ".~" + 16 hex digits + ".sav", base not empty.
  const std::size_t tail = 2 + RandomDigits + TempSuffix.size();
  if (name.size() < 1 + 1 + tail || name[0] != '.') return false;
  if (name.substr(name.size() - TempSuffix.size()) != TempSuffix) return false;
  std::string_view marker = name.substr(name.size() - tail, 2);
  if (marker != ".~") return false;
  std::string_view digits = name.substr(name.size() - tail + 2, RandomDigits);
  for (char c : digits)
    if (!IsHexDigit(c)) return false;
  return true;
}

TSafeNameSource SetSafeSaveNameSource(TSafeNameSource source) {
  std::lock_guard<std::mutex> guard(NameSourceLock);
  TSafeNameSource previous = std::move(NameSource);
  NameSource = std::move(source);
  return previous;
}

TSafeFile::TSafeFile(const std::string& target, TSafeMode mode) : FTarget(target), FMode(mode) {
  std::string folder, name;
  SplitPath(target, folder, name);
  if (name.empty() || name == "." || name == "..") throw ESafeSaveError(target, "not a file name");
  RemoveStaleTemporaries(folder);
  const std::string base = name.substr(0, MaxBaseInTempName);
  for (int attempt = 0; FHandle < 0; ++attempt) {
    std::string random;
    try {
      random = NextRandomPart();
    } catch (const ESafeSaveError& e) {
      throw ESafeSaveError(target, e.Reason());
    }
    FTempPath = JoinPath(folder, "." + base + ".~" + random + std::string(TempSuffix));
    FHandle = ::open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FHandle >= 0) break;
    int error = errno;
    if (error != EEXIST) throw ESafeSaveError(target, std::generic_category().message(error));
    if (attempt + 1 >= MaxNameAttempts) throw ESafeSaveError(target, "no free name for a temporary file");
  }
}

TSafeFile::~TSafeFile() {
  if (FHandle >= 0) ::close(FHandle);
  if (!FCommitted) ::unlink(FTempPath.c_str());
}

void TSafeFile::Fail(int error) {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  throw ESafeSaveError(FTarget, std::generic_category().message(error));
}

void TSafeFile::Write(std::string_view bytes) {
  if (FCommitted || FHandle < 0) throw ESafeSaveError(FTarget, "the file is already closed");
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(FHandle, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno);
    done += static_cast<std::size_t>(n);
  }
}

void TSafeFile::Commit() {
  if (FCommitted || FHandle < 0) throw ESafeSaveError(FTarget, "the file is already closed");
  struct stat existing;
  mode_t mode;
  if (FMode == TSafeMode::OwnerOnly) {
    mode = 0600;
  } else if (::stat(FTarget.c_str(), &existing) == 0) {
    // Keep the group too where this user may; changing it may clear set-id
    // bits, so the mode is set after. A user may give a file only a group
    // they belong to: a refusal (EPERM) leaves the new file in the group it
    // was made with (the folder's in a set-group-id folder, else the user's
    // own), as any other file this user makes there, so it is let pass.
    struct stat made;
    if (::fstat(FHandle, &made) != 0) Fail(errno);
    if (made.st_gid != existing.st_gid && ::fchown(FHandle, static_cast<uid_t>(-1), existing.st_gid) != 0 &&
        errno != EPERM)
      Fail(errno);
    mode = existing.st_mode & 07777;
  } else {
    mode = 0666 & ~CurrentUmask();
  }
  if (::fchmod(FHandle, mode) != 0) Fail(errno);
  if (::fsync(FHandle) != 0) Fail(errno);
  int handle = FHandle;
  FHandle = -1;
  if (::close(handle) != 0) throw ESafeSaveError(FTarget, std::generic_category().message(errno));
  if (::rename(FTempPath.c_str(), FTarget.c_str()) != 0)
    throw ESafeSaveError(FTarget, std::generic_category().message(errno));
  FCommitted = true;
  std::string folder, name;
  SplitPath(FTarget, folder, name);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // The rename is done; a folder that cannot be synced (some file systems
    // refuse) leaves it to the kernel's own write-back.
    (void)::fsync(dir);
    ::close(dir);
  }
}

void SafeSaveFile(const std::string& target, std::string_view bytes, TSafeMode mode) {
  TSafeFile file(target, mode);
  file.Write(bytes);
  file.Commit();
}
