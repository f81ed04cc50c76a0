#include "engine/uFolderLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

const char* const FolderLockFileName = ".quorin-repository.lock";

namespace {

constexpr int ReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string Reason(int error) {
  return std::generic_category().message(error);
}

} // namespace

int OpenFolderEntry(const std::string& path, bool directory) {
  return ::open(path.c_str(), ReadFlags | (directory ? O_DIRECTORY : 0));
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

TFolderLock::TFolderLock(const std::string& folder) {
  FPath = folder.empty() || folder.back() == '/' ? folder + FolderLockFileName
                                                 : folder + "/" + FolderLockFileName;
  for (int attempt = 0; attempt < 3 && FHandle < 0; ++attempt) {
    FHandle = ::open(FPath.c_str(), ReadFlags);
    if (FHandle < 0 && errno == ENOENT) {
      // Every user of the folder opens it read-only to lock it: readable by
      // all whatever the umask.
      FHandle = ::open(FPath.c_str(), ReadFlags | O_CREAT | O_EXCL, 0644);
      if (FHandle >= 0) {
        if (::fchmod(FHandle, 0644) != 0) {
          // Left as the umask made it: those who cannot open it read unlocked.
        }
      } else if (errno == EEXIST) {
        continue;
      }
    }
    if (FHandle < 0) {
      const int error = errno;
      struct stat st;
      // A link or another kind of file planted at the name goes, when it may.
      if ((error == ELOOP || error == ENXIO) && ::lstat(FPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
          ::unlink(FPath.c_str()) == 0)
        continue;
      FProblem = "Cannot open the lock file " + FPath + ": " + Reason(error);
      return;
    }
    struct stat st;
    if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      if (::unlink(FPath.c_str()) == 0) continue;
      FProblem = "Cannot use the lock file " + FPath + ": it is not a plain file";
      return;
    }
  }
  if (FHandle < 0 && FProblem.empty()) FProblem = "Cannot open the lock file " + FPath;
}

TFolderLock::~TFolderLock() {
  if (FHandle >= 0) ::close(FHandle);
}

bool TFolderLock::Lock(bool exclusive, double seconds, const std::function<bool()>& goOn) {
  if (FHandle < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const int kind = exclusive ? LOCK_EX : LOCK_SH;
  for (;;) {
    if (::flock(FHandle, kind | LOCK_NB) == 0) {
      FHeld = true;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      FProblem = "Cannot lock " + FPath + ": " + Reason(errno);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline || (goOn && !goOn())) {
      FProblem = "The folder's lock " + FPath + " is held by another process";
      break;
    }
    // A change of the folder takes well under a second; wait in short steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A change of kind that failed may have dropped the lock held before.
  Unlock();
  return false;
}

void TFolderLock::Unlock() {
  if (FHandle >= 0 && FHeld) ::flock(FHandle, LOCK_UN);
  FHeld = false;
}
