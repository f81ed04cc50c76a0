// The data module on an embedded Firebird program database made by the
// program's own schema script.

#include <cstdlib>

#include "tests/hostdb/ProgramDatabaseCases.h"
#include "tests/platform/FirebirdTestProcess.h"

namespace {

const std::filesystem::path SourceRoot =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const std::string& ProgramDBTemplate() {
  static TTempDir folder;
  static std::string path = [] {
    std::filesystem::path locks = folder.Path() / "locks";
    std::filesystem::create_directories(locks);
    setenv("FIREBIRD_LOCK", locks.c_str(), 1);
    std::string file = folder.File("program.fdb");
    std::string command = ShellQuote((SourceRoot / "scripts" / "create-program-db.sh").string()) + " " +
                          ShellQuote(file) + " > " + ShellQuote(folder.File("create.log")) + " 2>&1";
    if (std::system(command.c_str()) != 0)
      ADD_FAILURE() << "create-program-db.sh failed:\n" << ReadFileBytes(folder.File("create.log"));
    return file;
  }();
  return path;
}

} // namespace

void ConnectProgramDatabase(THostDataBase& database, const TTempDir& folder) {
  database.Interface = dbiInterBase;
  database.IntDBType = 1;
  database.Database = folder.File("program.fdb");
  std::filesystem::copy_file(ProgramDBTemplate(), database.Database);
  database.Connect("SYSDBA", "");
}

TEST_F(ProgramDatabaseTest, NewTempTableNameComesFromGetTTNO) {
  DM->ExecSQL("ALTER SEQUENCE GEN_TTNO RESTART WITH 16");
  EXPECT_EQ("KSTT17", DM->NewTempTableName());
  EXPECT_EQ("KSTT18", DM->NewTempTableName());
  DM->ExecSQL("ALTER PROCEDURE GET_TTNO RETURNS (TTNO INTEGER) AS BEGIN TTNO = 0; SUSPEND; END");
  try {
    DM->NewTempTableName();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("GET_TTNO procedure failed to return a new table id"), e.what());
  }
}
