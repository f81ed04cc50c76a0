#pragma once
// Children of a test that act as other Unix users of a shared folder: the
// test program runs one of its own cases again under setpriv, as a user and
// group that need no entry in the user database. Only root may start them.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

// Three users: Owner and Member share the group Group; Reader is in a group
// of its own, so it may only read a folder of the group (2775).
namespace OtherUsers {
constexpr unsigned Group = 61000;
constexpr unsigned Owner = 61001;
constexpr unsigned Member = 61002;
constexpr unsigned Reader = 61003;
constexpr unsigned ReaderGroup = 61003;

// Why other users cannot be acted here; empty when they can.
inline std::string Unavailable() {
  if (::geteuid() != 0) return "acting as other Unix users needs root (CI runs the tests as root)";
  if (std::system("setpriv --version > /dev/null 2>&1") != 0) return "setpriv is not installed";
  return "";
}

// Runs this test program's case filter as user uid (in group gid, and also in
// Group when inGroup) with the variables set; its output goes to out. The
// child's exit code (-1 when it did not end normally, or was killed for not
// ending within five minutes: a child case takes seconds, so that is a hang,
// such as an open that waits on a FIFO).
inline int RunCaseAs(unsigned uid, unsigned gid, bool inGroup, const std::string& filter,
                     const std::vector<std::string>& set, const std::string& out) {
  TChildCommand command;
  command.Program = "setpriv";
  command.Arguments = {"--reuid=" + std::to_string(uid),
                       "--regid=" + std::to_string(gid),
                       inGroup ? "--groups=" + std::to_string(Group) : std::string("--clear-groups"),
                       "--",
                       std::filesystem::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=" + filter};
  command.Set = set;
  command.StdOut = command.StdErr = out;
  const pid_t pid = StartChild(command);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// The variables that load the stand-in for NFS's flock into a child (the
// address sanitizer is told that it does not come first).
inline std::vector<std::string> NfsFlock(const std::string& library) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + library,
          "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}
} // namespace OtherUsers
