// The tests' child processes: a child gets the arguments, environment and
// streams it is given, and one started while other threads allocate still
// reaches its program.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

// The child's exit status, or -1 (the child killed) when it has not ended
// within limit.
int WaitEnd(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(ChildProcess, TheChildGetsItsArgumentsEnvironmentAndStreams) {
  TTempDir folder;
  setenv("QUORIN_TEST_INHERITED", "inherited", 1);
  setenv("QUORIN_TEST_REMOVED", "removed", 1);
  TChildCommand command;
  command.Program = "sh";
  command.Arguments = {"-c",
                       "echo \"$0|$QUORIN_TEST_SET|$QUORIN_TEST_INHERITED|${QUORIN_TEST_REMOVED-none}\"; "
                       "cat; echo to-errors >&2; exit 3",
                       "first argument"};
  command.Set = {"QUORIN_TEST_SET=set in the child"};
  command.Unset = {"QUORIN_TEST_REMOVED"};
  WriteFileBytes(folder.File("in.txt"), "from the input\n");
  command.StdIn = folder.File("in.txt");
  command.StdOut = folder.File("out.txt");
  command.StdErr = folder.File("err.txt");
  EXPECT_EQ(3, WaitEnd(StartChild(command), std::chrono::seconds(30)));
  EXPECT_EQ("first argument|set in the child|inherited|none\nfrom the input\n",
            ReadFileBytes(folder.File("out.txt")));
  EXPECT_EQ("to-errors\n", ReadFileBytes(folder.File("err.txt")));

  // Only what is set: nothing of this process's environment.
  command.OnlySet = true;
  command.StdIn.clear();
  command.Arguments = {"-c", "echo \"${QUORIN_TEST_INHERITED-none}|$QUORIN_TEST_SET\""};
  EXPECT_EQ(0, WaitEnd(StartChild(command), std::chrono::seconds(30)));
  EXPECT_EQ("none|set in the child\n", ReadFileBytes(folder.File("out.txt")));

  // A program that cannot be run ends the child with 127.
  command.Program = folder.File("no such program");
  EXPECT_EQ(127, WaitEnd(StartChild(command), std::chrono::seconds(30)));
  unsetenv("QUORIN_TEST_INHERITED");
  unsetenv("QUORIN_TEST_REMOVED");
}

#ifdef __SANITIZE_ADDRESS__
// The address sanitizer's runtime calls the hook at every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc)(const volatile void*, std::size_t),
                                                         void (*free)(const volatile void*));

// The process whose allocations are allowed; any other process running this
// image (a child before its exec) ends with AllocatedInChild at its first.
std::atomic<pid_t> AllocatingParent{0};
constexpr int AllocatedInChild = 99;

void EndAChildThatAllocates(const volatile void*, std::size_t) {
  const pid_t parent = AllocatingParent.load();
  if (parent != 0 && ::getpid() != parent) ::_exit(AllocatedInChild);
}

// The runtime takes the two hooks together.
void IgnoreAFree(const volatile void*) {}
#endif

// In a process with other threads, one of them (the database engine's, a
// detach's) may hold an allocator lock at the moment of the fork, and a
// child that allocated before its exec would wait for ever on it. Every
// allocation of the child before its exec is caught here.
TEST(ChildProcess, NothingIsAllocatedBetweenTheForkAndTheExec) {
#ifdef __SANITIZE_ADDRESS__
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(&EndAChildThatAllocates, &IgnoreAFree) != 0;
  ASSERT_TRUE(installed);
  TTempDir folder;
  AllocatingParent.store(::getpid());
  TChildCommand command;
  command.Program = "true";
  command.Arguments = {"an argument"};
  command.Set = {"QUORIN_TEST_SET=" + std::string(300, 'v')};
  command.Unset = {"HOME"};
  command.StdOut = folder.File("out.txt");
  command.StdErr = folder.File("err.txt");
  const int byName = WaitEnd(StartChild(command), std::chrono::seconds(30));
  command.Program = "/bin/true";
  command.OnlySet = true;
  const int byPath = WaitEnd(StartChild(command), std::chrono::seconds(30));
  AllocatingParent.store(0);
  EXPECT_EQ(0, byName);
  EXPECT_EQ(0, byPath);
#else
  GTEST_SKIP() << "allocations are caught by the address sanitizer's hooks";
#endif
}

} // namespace
