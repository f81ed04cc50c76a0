/*
 * Starts helper programs directly with posix_spawnp and uses that to ask xdg-mime for the type of
 * a file and the application set for a type. DesktopCanOpenFile chains these two questions, while
 * DesktopEntryName turns the resulting entry into a readable name by searching the XDG folders
 * itself. A missing tool, a failed run and an unknown answer all come back as an empty string, so
 * callers need a single test.
 */
#include "platform/mail/ksDesktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/ksSysUtils.h"

extern char** environ;

namespace fs = std::filesystem;

int RunDesktopProgram(const std::vector<std::string>& argv, const std::string& stdinFile,
                      std::string* output) {
  if (argv.empty()) return 127;
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the two pipe ends out of the program; the copy that dup2 makes on its
  // standard output stays open.
  if (output && pipe2(pipeFds, O_CLOEXEC) != 0) return 127;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without an input file the program reads /dev/null, so it cannot wait for or use up the
  // caller's own input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                   stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY, 0);
  if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // The spawn call wants writable strings, so the arguments are copied. raw points into args,
  // which must not change until the program is started.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args)
    raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's writing end has to be closed before the loop below, as read reports the end only
  // when no writer is left.
  if (output) close(pipeFds[1]);
  if (rc != 0) {
    if (output) close(pipeFds[0]);
    return 127;
  }
  // The output is read to its end before waiting: a program that fills the pipe would block and
  // never exit.
  if (output) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      output->append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Killed by signal 9, for example, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

bool DesktopProgramExists(const std::string& program) {
  // A name with a slash is a path and is not searched for, which is also how posix_spawnp treats
  // it.
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // With "/usr/bin:/bin" the first part ends at 8 and the next starts at 9; that one ends at 13,
  // the size, so start becomes 14 and the loop stops. Empty parts are skipped.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string DefaultApplicationFor(const std::string& mimeType) {
  if (mimeType.empty() || !DesktopProgramExists("xdg-mime")) return "";
  std::string output;
  if (RunDesktopProgram({"xdg-mime", "query", "default", mimeType}, "", &output) != 0) return "";
  return Trim(output);
}

std::string MimeTypeOfFile(const std::string& path) {
  if (!DesktopProgramExists("xdg-mime")) return "";
  std::error_code ec;
  // An absolute path starts with a slash, so a file name beginning with "-" is not read as an
  // option.
  const std::string absolute = fs::absolute(path, ec).string();
  std::string output;
  if (RunDesktopProgram({"xdg-mime", "query", "filetype", ec ? path : absolute}, "", &output) != 0) return "";
  return Trim(output);
}

std::string DesktopEntryName(const std::string& desktopEntry) {
  // A slash would lead out of the applications folders.
  if (desktopEntry.empty() || desktopEntry.find('/') != std::string::npos) return "";
  // The user's own folder comes first, so an entry there wins over one of the same name in the
  // system folders.
  std::vector<std::string> folders;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
    folders.push_back(home);
  else if (const char* h = std::getenv("HOME"); h && *h)
    folders.push_back(std::string(h) + "/.local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) folders.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& folder : folders) {
    std::ifstream in(fs::path(folder) / "applications" / desktopEntry);
    if (!in) continue;
    std::string line;
    // Only the main group counts, as action groups in the same file have a Name of their own.
    // Translated lines such as "Name[de]=" do not match either.
    bool inEntry = false;
    while (std::getline(in, line)) {
      line = Trim(line);
      if (!line.empty() && line[0] == '[')
        inEntry = line == "[Desktop Entry]";
      else if (inEntry && line.rfind("Name=", 0) == 0)
        return line.substr(5);
    }
  }
  return "";
}

bool DesktopCanOpenFile(const std::string& path) {
  return !DefaultApplicationFor(MimeTypeOfFile(path)).empty();
}
