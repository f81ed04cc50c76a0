#include "tests/support/ProgramDBTemplate.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const std::string& ProgramDBTemplate() {
  static TTempDir folder;
  static const std::string path = [] {
    const std::filesystem::path locks = folder.Path() / "locks";
    std::filesystem::create_directories(locks);
    setenv("FIREBIRD_LOCK", locks.c_str(), 1);
    const std::string file = folder.File("program.fdb");
    const std::string script = std::string(QUORIN_SOURCE_DIR) + "/scripts/create-program-db.sh";
    const std::string command =
        ShellQuote(script) + " " + ShellQuote(file) + " > " + ShellQuote(folder.File("create.log")) + " 2>&1";
    if (std::system(command.c_str()) != 0)
      ADD_FAILURE() << "create-program-db.sh failed:\n" << ReadFileBytes(folder.File("create.log"));
    return file;
  }();
  return path;
}
