/*
 * Gives tests one lazily checked template path and copies of that file, with the engine's lock
 * folder set before the path is handed out.
 */
#include "tests/support/ProgramDBTemplate.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void UsePrivateFirebirdLocks() {
  // Static, so the folder outlives this call and later calls set the same path.
  static TTempDir locks;
  setenv("FIREBIRD_LOCK", locks.Path().c_str(), 1);
}

const std::string& ProgramDBTemplate() {
  static const std::string path = [] {
    UsePrivateFirebirdLocks();
    const std::string file = QUORIN_PROGRAM_DB_TEMPLATE;
    if (!std::filesystem::is_regular_file(file))
      ADD_FAILURE() << "The program-database template " << file
                    << " is missing: build the programdb_template target";
    return file;
  }();
  return path;
}

void CopyProgramDBTemplate(const std::string& target) {
  std::filesystem::copy_file(ProgramDBTemplate(), target, std::filesystem::copy_options::overwrite_existing);
}
