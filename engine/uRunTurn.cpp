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

} // namespace

bool TRunTurn::Take(const std::string& folder, const std::string& guid, const std::string& holder,
                    const TWaitNotice& notice, const TStopRequest& stop) {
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
  bool told = false;
  int fd = -1;
  for (;;) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      KestrinLog().Log("The run goes ahead without waiting for its turn: its turn's file cannot be opened",
                       lmGeneral, llWarning, path + ": " + SystemErrorText(errno));
      return true;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        KestrinLog().Log("The run goes ahead without waiting for its turn: its turn's file takes no lock",
                         lmGeneral, llWarning, path + ": " + SystemErrorText(errno));
        close(fd);
        return true;
      }
      if (!told) {
        told = true;
        const std::string other = ReadHolder(fd);
        KestrinLog().Log("The run waits for its turn", lmGeneral, llInformation, path + ": " + other);
        if (notice) notice(other);
      }
      if (stop && stop()) {
        close(fd);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
    // The run that held the turn removes the file as it ends: a lock taken
    // on the file it removed is no turn, and the file is opened again.
    struct stat locked {};
    struct stat named {};
    if (fstat(fd, &locked) == 0 && stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino)
      break;
    close(fd);
  }
  WriteHolder(fd, holder);
  const std::lock_guard<std::mutex> guard(gTurnsLock);
  gTurns[path] = THeldTurn{fd, 1};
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
  // (see Take for the run that waited on it).
  unlink(held->first.c_str());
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
