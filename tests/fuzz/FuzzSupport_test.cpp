// The private folder of a fuzz process is gone when the process exits.

#include "fuzz/FuzzSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(FuzzSupport, AProcessRemovesItsFolderWhenItExits) {
  int link[2];
  ASSERT_EQ(0, pipe(link));
  const pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    close(link[0]);
    // The folder made and used, as a target's first input does; then the
    // process exits through its exit handlers.
    const std::string folder = FuzzFolder().string();
    std::FILE* file = std::fopen((FuzzFolder() / "input.bin").c_str(), "wb");
    if (!file) _exit(3);
    std::fclose(file);
    if (write(link[1], folder.data(), folder.size()) != static_cast<ssize_t>(folder.size())) _exit(4);
    close(link[1]);
    std::exit(0);
  }
  close(link[1]);
  std::string folder;
  char buffer[256];
  for (ssize_t got; (got = read(link[0], buffer, sizeof buffer)) > 0;)
    folder.append(buffer, static_cast<std::size_t>(got));
  close(link[0]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ASSERT_EQ(0u, folder.find((FuzzBaseFolder() / FuzzFolderPrefix).string())) << folder;
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

} // namespace
