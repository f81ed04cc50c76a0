#include "engine/uFolderLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

const char* const FolderLockFileName = ".quorin-repository.lock";
const char* const FolderPendingFileName = ".quorin-repository.pending";

namespace {

constexpr int OpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::string Reason(int error) {
  return std::generic_category().message(error);
}

std::string InFolder(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string OwnerName(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? UserName(st.st_uid) : std::string("an unknown user");
}

// What a user can do when the folder's file system takes no lock at all.
std::string NoLockAdvice(int error) {
  if (error != ENOLCK && error != EOPNOTSUPP && error != EBADF && error != EINVAL) return "";
  return ". The folder's file system refuses the lock: on a network share, the share's locking has to be "
         "enabled (NFS: the lock service on the server and on this computer); else use a folder on a file "
         "system that takes locks";
}

} // namespace

int OpenFolderEntry(const std::string& path, bool directory) {
  return ::open(path.c_str(), O_RDONLY | OpenFlags | (directory ? O_DIRECTORY : 0));
}

bool HeldByAnother(int handle) {
  if (::flock(handle, LOCK_SH | LOCK_NB) == 0) {
    ::flock(handle, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

std::string UserName(unsigned uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return "user " + std::to_string(uid);
}

namespace {

// Who holds an flock on the file st describes, as /proc/locks lists them.
std::string HoldersOf(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  std::string text;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, kind, advisory, access, pid, where;
    words >> number >> kind;
    // A "->" line is a process that waits for the lock, not a holder.
    if (kind == "->" || kind != "FLOCK") continue;
    words >> advisory >> access >> pid >> where;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &devMajor, &devMinor, &inode) != 3) continue;
    if (inode != st.st_ino || devMajor != major(st.st_dev) || devMinor != minor(st.st_dev)) continue;
    struct stat process;
    const std::string who =
        ::stat(("/proc/" + pid).c_str(), &process) == 0 ? " of " + UserName(process.st_uid) : std::string();
    const std::string holder = "process " + pid + who;
    if (text.find(holder) == std::string::npos) text += (text.empty() ? "" : ", ") + holder;
  }
  return text;
}

// Whether this user may replace the folder's entry at path: the folder may
// be written, and is not sticky or is this user's (or the entry is).
bool MayReplace(const std::string& folder, const struct stat& entry) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return false;
  return !(st.st_mode & S_ISVTX) || st.st_uid == ::geteuid() || entry.st_uid == ::geteuid();
}

// Whether the file open as handle is the one path names now (not followed).
bool NamesFile(const std::string& path, int handle) {
  struct stat opened, named;
  return ::fstat(handle, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

std::string LockHolders(int handle) {
  struct stat st;
  if (handle < 0 || ::fstat(handle, &st) != 0) return "";
  return HoldersOf(st);
}

int OpenSharedLockFile(const std::string& folder, const std::string& path, bool& writable,
                       std::string& problem) {
  struct stat folderInfo {};
  const bool folderKnown = ::stat(folder.c_str(), &folderInfo) == 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    writable = true;
    int handle = ::open(path.c_str(), O_RDWR | OpenFlags);
    if (handle < 0 && errno == ENOENT) {
      handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | OpenFlags, 0600);
      if (handle >= 0 && folderKnown) {
        // Writable by every user who may write the folder, in its group.
        if (::fchown(handle, static_cast<uid_t>(-1), folderInfo.st_gid) != 0) {
          // Kept in this user's group: those of the folder's group read it only.
        }
        if (::fchmod(handle, (folderInfo.st_mode & 0666) | 0600) != 0) {
        }
      } else if (handle < 0 && errno == EEXIST) {
        continue;
      }
    }
    if (handle < 0 && (errno == EACCES || errno == EPERM)) {
      // Another user's file this user may not write (made by an older
      // release, or under a narrow umask) goes when the folder lets it and
      // no process holds a lock on it (Lock checks that the name still
      // names the file it locked).
      struct stat st;
      if (attempt == 0 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && HoldersOf(st).empty() &&
          MayReplace(folder, st) && ::unlink(path.c_str()) == 0)
        continue;
      errno = EACCES;
    }
    if (handle < 0 && (errno == EACCES || errno == EROFS)) {
      // Another user's file this user may not write: for shared locks only.
      writable = false;
      handle = ::open(path.c_str(), O_RDONLY | OpenFlags);
    }
    if (handle < 0) {
      const int error = errno;
      struct stat st;
      // A link or another kind of file planted at the name goes, when it may,
      // whatever kept it from being opened (a link, a socket, a FIFO this
      // user may not open).
      if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) == 0) continue;
        problem = "Cannot use the lock file " + path + ": it is not a plain file, and " + OwnerName(path) +
                  " made it (only they may remove it)";
        return -1;
      }
      // Another user's file this user may not even read (planted, or made
      // under a narrow umask) goes when the folder lets it and no process
      // holds a lock on it; else its owner is named.
      if (error == EACCES && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        problem = "Cannot open the lock file " + path + " of " + UserName(st.st_uid) + ": " + Reason(error) +
                  "; " + UserName(st.st_uid) +
                  " may let every user of the folder read and write it, or remove it";
        return -1;
      }
      problem = "Cannot open the lock file " + path + ": " + Reason(error);
      return -1;
    }
    struct stat st;
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(handle);
      if (::unlink(path.c_str()) == 0) continue;
      problem = "Cannot use the lock file " + path + ": it is not a plain file, and " + OwnerName(path) +
                " made it (only they may remove it)";
      return -1;
    }
    return handle;
  }
  problem = "Cannot open the lock file " + path;
  return -1;
}

TFolderLock::TFolderLock(const std::string& folder)
    : FFolder(folder), FPath(InFolder(folder, FolderLockFileName)),
      FPendingPath(InFolder(folder, FolderPendingFileName)) {
  FHandle = OpenSharedLockFile(FFolder, FPath, FWritable, FProblem);
  if (FHandle < 0) return;
  // Without its pending lock (one this user may not make), a writer waits
  // for the readers as they come.
  std::string ignored;
  FPending = OpenSharedLockFile(FFolder, FPendingPath, FPendingWritable, ignored);
}

TFolderLock::~TFolderLock() {
  if (FHandle >= 0) ::close(FHandle);
  if (FPending >= 0) ::close(FPending);
}

bool TFolderLock::Lock(bool exclusive, double seconds, const std::function<bool()>& goOn) {
  if (FHandle < 0) return false;
  if (exclusive && !FWritable) {
    FProblem = "The lock file " + FPath + " of " + OwnerName(FPath) +
               " may only be read by this user, who therefore cannot change the folder";
    Unlock();
    return false;
  }
  if (FHeld && FExclusive == exclusive) return true;
  // A shared lock is let go before the exclusive one is waited for, so that
  // two readers that both want to change the folder do not hold each other.
  if (FHeld && exclusive) Unlock();
  const bool downgrade = FHeld;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool pending = false;
  for (;;) {
    int error = 0;
    int blocker = FHandle;
    if (exclusive) {
      // The pending lock keeps new readers out while this writer waits.
      if (!pending && FPending >= 0 && FPendingWritable) {
        if (::flock(FPending, LOCK_EX | LOCK_NB) == 0) {
          pending = true;
        } else {
          error = errno;
          blocker = FPending;
        }
      }
      if (error == 0 && ::flock(FHandle, LOCK_EX | LOCK_NB) != 0) error = errno;
    } else if (downgrade) {
      if (::flock(FHandle, LOCK_SH | LOCK_NB) != 0) error = errno;
    } else {
      // A reader starts only while no writer waits.
      if (FPending >= 0 && ::flock(FPending, LOCK_SH | LOCK_NB) != 0) {
        error = errno;
        blocker = FPending;
      } else {
        if (::flock(FHandle, LOCK_SH | LOCK_NB) != 0) error = errno;
        if (FPending >= 0) ::flock(FPending, LOCK_UN);
      }
    }
    if (error == 0 && !NamesFile(FPath, FHandle)) {
      // The file was replaced (see OpenSharedLockFile) after this process
      // opened it: the lock that counts is on the file the name has now.
      ::flock(FHandle, LOCK_UN);
      ::close(FHandle);
      FHandle = OpenSharedLockFile(FFolder, FPath, FWritable, FProblem);
      if (FHandle < 0 || (exclusive && !FWritable)) break;
      continue;
    }
    if (error == 0) {
      if (pending) ::flock(FPending, LOCK_UN);
      FHeld = true;
      FExclusive = exclusive;
      return true;
    }
    if (error != EWOULDBLOCK && error != EINTR) {
      FProblem = "Cannot lock " + (blocker == FPending ? FPendingPath : FPath) + ": " + Reason(error) +
                 NoLockAdvice(error);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline || (goOn && !goOn())) {
      const std::string holders = LockHolders(blocker);
      FProblem = "The folder's lock " + FPath + " is held by another process" +
                 (holders.empty() ? std::string() : " (" + holders + ")");
      break;
    }
    // A change of the folder takes well under a second; wait in short steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (pending) ::flock(FPending, LOCK_UN);
  // A change of kind that failed may have dropped the lock held before.
  Unlock();
  return false;
}

void TFolderLock::Unlock() {
  if (FHandle >= 0 && FHeld) ::flock(FHandle, LOCK_UN);
  FHeld = false;
  FExclusive = false;
}
