#pragma once
// What the fuzz targets share: a private folder for the files a target writes
// and reads, made once per process and removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::filesystem::path& FuzzFolder() {
  static const std::filesystem::path folder = [] {
    // In memory where there is such a folder: the saves sync every file.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quorin-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzFolder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// A fault the fuzzer must report: libFuzzer keeps the input that caused it.
[[noreturn]] inline void FuzzFault(const char* what) {
  std::fprintf(stderr, "fuzz fault: %s\n", what);
  std::abort();
}
