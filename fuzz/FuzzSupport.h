#pragma once
// What the fuzz targets share: a private folder for the files a target writes
// and reads, made once per process and removed at exit. A process that ends
// without its exit handlers (a fork-mode child stopped by its parent, a
// crash) leaves its folder: each fuzz process, the fork-mode parent among
// them, removes the folders of the processes that have ended when it starts
// and again when it exits.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::filesystem::path& FuzzBaseFolder() {
  // In memory where there is such a folder: the saves sync every file.
  static const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  return base;
}

inline constexpr const char* FuzzFolderPrefix = "quorin-fuzz-";

// The folders "quorin-fuzz-<pid>-XXXXXX" whose process has ended.
inline void RemoveEndedFuzzFolders() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(FuzzBaseFolder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(FuzzFolderPrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::char_traits<char>::length(FuzzFolderPrefix));
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (end != rest.c_str() + dash || pid <= 0) continue;
    if (pid == static_cast<long>(getpid())) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

inline const bool FuzzFoldersSwept = [] {
  RemoveEndedFuzzFolders();
  std::atexit(RemoveEndedFuzzFolders);
  return true;
}();

inline const std::filesystem::path& FuzzFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (FuzzBaseFolder() / (FuzzFolderPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  // Registered once the path above is made, and so after its destructor:
  // exit handlers run last registered first, so the folder is removed while
  // its path still exists.
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzFolder(), ignored);
    });
    return true;
  }();
  (void)removedAtExit;
  return folder;
}

// A fault the fuzzer must report: libFuzzer keeps the input that caused it.
[[noreturn]] inline void FuzzFault(const char* what) {
  std::fprintf(stderr, "fuzz fault: %s\n", what);
  std::abort();
}
