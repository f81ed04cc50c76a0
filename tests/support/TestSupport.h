#pragma once
#include <filesystem>
#include <string>

// A fresh folder for one test, removed with everything in it when the object goes.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // A path inside the folder.
  std::string File(const std::string& name) const { return (FPath / name).string(); }
  // How many files and folders the folder holds directly.
  int EntryCount() const;

private:
  std::filesystem::path FPath;
};

// The project's source folder (the tests' fixtures and golden files are
// found from it, never from a source file's own path, which a compiler cache
// may have made relative).
const std::filesystem::path& SourceRoot();

// Whole contents of a file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes bytes to a file, replacing it.
void WriteFileBytes(const std::string& path, const std::string& bytes);
