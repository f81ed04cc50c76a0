#pragma once
// A program started in a child process by a test.
//
// Everything the child needs (its arguments, its environment, the files it
// writes to) is made before the fork; between fork and exec the child makes
// only calls that take no lock. A test process has other threads (the
// database engine's, a detach's), and one of them may hold an allocator lock
// at the moment of the fork: a child that allocates then waits for ever on a
// lock nobody will release (seen with the address sanitizer's allocator).

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

struct TChildCommand {
  // The program: a path, or a name looked up in PATH.
  std::string Program;
  // The arguments after the program's own name.
  std::vector<std::string> Arguments;
  // Variables set ("NAME=value") and removed ("NAME") in the child.
  std::vector<std::string> Set;
  std::vector<std::string> Unset;
  // The child's environment is Set alone rather than this process's with Set.
  bool OnlySet = false;
  // Files the child reads and writes (written ones are truncated), or
  // descriptors it gets as its own 1 and 2 (the write end of a pipe); an
  // empty name and -1 leave the stream as this process has it.
  std::string StdIn = "/dev/null";
  std::string StdOut, StdErr;
  int StdOutFd = -1, StdErrFd = -1;
  // Descriptors closed in the child (the read ends of its pipes).
  std::vector<int> Close;
  // With a user id, the child runs as that user and group, without
  // supplementary groups.
  int RunAsUser = -1;
};

namespace ChildProcessSteps {

inline bool NamedIn(const std::vector<std::string>& entries, const std::string& variable) {
  const std::string name = variable.substr(0, variable.find('='));
  for (const std::string& entry : entries)
    if (entry.substr(0, entry.find('=')) == name) return true;
  return false;
}

// Opens name as the descriptor target; false when it cannot.
inline bool OpenAs(const char* name, int flags, int target) {
  const int fd = ::open(name, flags, 0600);
  if (fd < 0) return false;
  if (fd == target) return true;
  const bool moved = ::dup2(fd, target) == target;
  ::close(fd);
  return moved;
}

} // namespace ChildProcessSteps

// Starts the command: the child's process id, or -1 when no process could
// be made. A child that cannot set itself up ends with 126, one whose
// program cannot be run with 127.
inline pid_t StartChild(const TChildCommand& command) {
  using namespace ChildProcessSteps;
  std::vector<std::string> variables;
  if (!command.OnlySet)
    for (char** entry = environ; entry && *entry; ++entry)
      if (!NamedIn(command.Set, *entry) && !NamedIn(command.Unset, *entry)) variables.emplace_back(*entry);
  variables.insert(variables.end(), command.Set.begin(), command.Set.end());
  std::vector<std::string> arguments{command.Program};
  arguments.insert(arguments.end(), command.Arguments.begin(), command.Arguments.end());
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  const char* in = command.StdIn.empty() ? nullptr : command.StdIn.c_str();
  const char* out = command.StdOut.empty() ? nullptr : command.StdOut.c_str();
  const char* err = command.StdErr.empty() ? nullptr : command.StdErr.c_str();
  const int* closing = command.Close.data();
  const std::size_t closingCount = command.Close.size();
  const int outFd = command.StdOutFd, errFd = command.StdErrFd;
  const int user = command.RunAsUser;
  const char* program = command.Program.c_str();

  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: no allocation, no lock from here.
  for (std::size_t i = 0; i < closingCount; ++i)
    ::close(closing[i]);
  constexpr int WriteFlags = O_WRONLY | O_CREAT | O_TRUNC;
  if ((in && !OpenAs(in, O_RDONLY, 0)) || (out && !OpenAs(out, WriteFlags, 1)) ||
      (err && !OpenAs(err, WriteFlags, 2)) || (outFd >= 0 && ::dup2(outFd, 1) != 1) ||
      (errFd >= 0 && ::dup2(errFd, 2) != 2))
    ::_exit(126);
  if (outFd > 2) ::close(outFd);
  if (errFd > 2 && errFd != outFd) ::close(errFd);
  if (user >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(user)) != 0 ||
                    ::setuid(static_cast<uid_t>(user)) != 0))
    ::_exit(126);
  ::execvpe(program, argv.data(), envp.data());
  ::_exit(127);
}
