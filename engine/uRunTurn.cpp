#include "engine/uRunTurn.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/uFolderLock.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"

namespace {

struct THeldTurn {
  int Fd = -1;
  int Takers = 0;
};

// The turns this process holds, by the path of their file.
std::mutex gTurnsLock;
std::map<std::string, THeldTurn> gTurns;

std::string ReadHolder(int fd) {
  char buffer[512];
  const ssize_t count = pread(fd, buffer, sizeof buffer, 0);
  const std::string text = count > 0 ? Trim(std::string(buffer, static_cast<std::size_t>(count))) : "";
  return text.empty() ? "another run" : text;
}

void WriteHolder(int fd, const std::string& holder) {
  if (ftruncate(fd, 0) != 0) return;
  // Who holds the turn is a note for the run that waits: nothing depends on it.
  const ssize_t written = pwrite(fd, holder.data(), holder.size(), 0);
  (void)written;
}

// The turn's file is opened without following a link (one planted there
// would have the run write where it points) and without waiting (a FIFO
// planted there would hold the open).
constexpr int TurnOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The rights of a new turn's file: those of the folder, and reading for
// everyone, so that every user who runs into the folder can open it (the
// lock needs no right to write it).
mode_t TurnFileMode(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return 0644;
  return (info.st_mode & 0666) | 0444;
}

// An open turn's file: whether it is open for writing (an exclusive lock
// needs that over NFS), and whether this process may write the holder into
// it.
struct TTurnFile {
  int Fd = -1;
  bool ForWriting = false;
  bool Writable = false;
};

// Opens the turn's file, making it when missing; for reading alone when this
// user may not write it (another user's). Only a regular file is a turn's
// file: anything else is closed again, and problem says why, naming it.
TTurnFile OpenTurnFile(const std::string& folder, const std::string& path, std::string& problem) {
  // A file another run has just made may not have its rights yet, and one a
  // run has just removed is made again: a few more tries.
  for (int attempt = 0;; ++attempt) {
    TTurnFile file;
    file.Fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | TurnOpenFlags, 0600);
    if (file.Fd >= 0) {
      if (fchmod(file.Fd, TurnFileMode(folder)) != 0)
        KestrinLog().Log("The run's turn file keeps the rights it was made with", lmGeneral, llWarning,
                         path + ": " + SystemErrorText(errno));
      file.ForWriting = file.Writable = true;
      return file;
    }
    int error = errno;
    if (error == EEXIST) {
      file.Fd = open(path.c_str(), O_RDWR | TurnOpenFlags);
      file.ForWriting = file.Writable = file.Fd >= 0;
      if (file.Fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        file.Fd = open(path.c_str(), O_RDONLY | TurnOpenFlags);
      error = errno;
    }
    if (file.Fd >= 0) {
      struct stat info {};
      if (fstat(file.Fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // A name the file has outside the folder as well is not written.
        if (info.st_nlink != 1) file.Writable = false;
        return file;
      }
      close(file.Fd);
      problem = path + " is not a regular file (the run leaves it as it is)";
      return {};
    }
    if ((error == ENOENT || error == EACCES) && attempt < 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    problem = error == ELOOP ? path + " is a symbolic link (the run neither follows nor writes it)"
                             : path + " cannot be opened (" + SystemErrorText(error) + ")";
    return {};
  }
}

// Whether the file open as fd is the one the path names now (not followed).
bool NamesFile(const std::string& path, int fd) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

} // namespace

std::string RunWithoutTurnText(const std::string& problem) {
  return "This run does not wait for its turn, and another run of the report into the same output folder "
         "may write over its files: its turn's file " +
         problem;
}

bool TRunTurn::Take(const std::string& folder, const std::string& guid, const std::string& holder,
                    const TWaitNotice& notice, const TStopRequest& stop, const TNoTurnNotice& noTurn) {
  Release();
  std::error_code error;
  if (folder.empty() || guid.empty() || !std::filesystem::is_directory(folder, error)) return true;
  const std::string path = IncludeTrailingPathDelimiter(folder) + "." + guid + ".run";
  {
    const std::lock_guard<std::mutex> guard(gTurnsLock);
    const auto held = gTurns.find(path);
    if (held != gTurns.end()) {
      ++held->second.Takers;
      FPath = path;
      return true;
    }
  }
  const auto goAhead = [&](const std::string& problem) {
    const std::string text = RunWithoutTurnText(problem);
    KestrinLog().Log(text, lmGeneral, llWarning, path);
    if (noTurn) noTurn(text);
    return true;
  };
  bool told = false;
  bool replaced = false;
  TTurnFile file;
  for (;;) {
    std::string problem;
    file = OpenTurnFile(folder, path, problem);
    if (file.Fd < 0) return goAhead(problem);
    // A file this user may only read is looked at with a shared lock: held
    // by a run, it is waited for; free, it is replaced below.
    const int kind = file.ForWriting ? LOCK_EX : LOCK_SH;
    while (flock(file.Fd, kind | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const std::string reason = SystemErrorText(errno);
        close(file.Fd);
        return goAhead(path + " takes no lock (" + reason +
                       "): the folder's file system refuses locks; on a network share its locking has to be "
                       "enabled (NFS: the lock service)");
      }
      if (!told) {
        told = true;
        const std::string other = ReadHolder(file.Fd);
        KestrinLog().Log("The run waits for its turn", lmGeneral, llInformation, path + ": " + other);
        if (notice) notice(other);
      }
      if (stop && stop()) {
        close(file.Fd);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
    // The run that held the turn removes the file as it ends: a lock taken
    // on the file it removed is no turn, and the file is opened again.
    if (!NamesFile(path, file.Fd)) {
      close(file.Fd);
      continue;
    }
    if (file.Writable) break;
    // A file this user may not write (another user's, left by a run that
    // was killed) is replaced by one of this run's, once: the holder note
    // is then this run's. Where it cannot be removed, an exclusive lock on
    // it is the turn all the same; a shared one is none.
    if (!replaced) {
      replaced = true;
      if (unlink(path.c_str()) == 0) {
        close(file.Fd);
        continue;
      }
    }
    if (file.ForWriting) break;
    struct stat info {};
    const std::string owner =
        fstat(file.Fd, &info) == 0 ? UserName(info.st_uid) : std::string("another user");
    close(file.Fd);
    return goAhead(path + " belongs to " + owner +
                   ", and this user may neither write it nor replace it in the folder");
  }
  if (file.Writable) WriteHolder(file.Fd, holder);
  const std::lock_guard<std::mutex> guard(gTurnsLock);
  gTurns[path] = THeldTurn{file.Fd, 1};
  FPath = path;
  return true;
}

void TRunTurn::Release() {
  if (FPath.empty()) return;
  const std::lock_guard<std::mutex> guard(gTurnsLock);
  const auto held = gTurns.find(FPath);
  FPath.clear();
  if (held == gTurns.end() || --held->second.Takers > 0) return;
  // Removed while the lock is held, so that no file is left in the folder
  // (see Take for the run that waited on it); only when the name is still
  // the turn's file.
  if (NamesFile(held->first, held->second.Fd)) unlink(held->first.c_str());
  close(held->second.Fd);
  gTurns.erase(held);
}

std::string RunTurnHolder(const std::string& user) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return (user.empty() ? std::string("a user") : user) + " on " + (host[0] ? host : "this computer") +
         " (process " + IntToStr(static_cast<int>(getpid())) + ") since " + FormatDateTime("hh:nn:ss", Now());
}

std::string RunTurnWaitText(const std::string& report, const std::string& holder) {
  return "Waiting for its turn: the report " + report + " is being run into the same output folder by " +
         holder + "; this run starts when that one has ended";
}

std::string StickyOutputRefusal(const std::vector<std::string>& paths) {
  const uid_t self = geteuid();
  if (self == 0) return "";
  for (const std::string& path : paths) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct stat folderInfo {};
    struct stat file {};
    if (stat(folder.c_str(), &folderInfo) != 0 || !(folderInfo.st_mode & S_ISVTX) ||
        folderInfo.st_uid == self)
      continue;
    if (lstat(path.c_str(), &file) != 0 || file.st_uid == self) continue;
    return "Cannot write file " + path + ": it belongs to " + UserName(file.st_uid) + ", and the folder " +
           folder +
           " is sticky, so that only they (or the folder's owner) may replace it. The run was not started";
  }
  return "";
}
