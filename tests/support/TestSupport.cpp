/*
 * File-system helpers for tests: a uniquely named folder tied to an object's life, and whole-file
 * reads and writes in binary mode, so that bytes pass unchanged. Failing to make the folder or to
 * write throws, while clean-up swallows its errors.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

TTempDir::TTempDir() {
  const char* root = std::getenv("QUORIN_TEST_TMP");
  std::filesystem::path base =
      (root && *root) ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  std::string pattern = (base / "qt-XXXXXX").string();
  // mkdtemp overwrites the six X's with the name it picks, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))
    throw std::runtime_error("cannot create a temporary folder under " + base.string());
  FPath = buf.data();
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Errors go to ec, since an exception leaving a destructor would end the program.
  std::filesystem::remove_all(FPath, ec);
}

int TTempDir::EntryCount() const {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FPath))
    ++count;
  return count;
}

const std::filesystem::path& SourceRoot() {
  static const std::filesystem::path root(QUORIN_SOURCE_DIR);
  return root;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}
