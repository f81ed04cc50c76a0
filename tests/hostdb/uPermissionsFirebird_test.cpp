// Permissions and pass keys on an embedded Firebird program database made by
// the program's own schema script.

#include <cstdlib>

#include "tests/hostdb/PermissionsCases.h"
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

void ConnectPermissionsDatabase(THostDataBase& database, const TTempDir& folder) {
  database.Interface = dbiInterBase;
  database.IntDBType = 1;
  database.Database = folder.File("program.fdb");
  std::filesystem::copy_file(ProgramDBTemplate(), database.Database);
  database.Connect("SYSDBA", "");
}

void RefuseInserts(TDataModuleSQL& dm) {
  dm.ExecSQL("CREATE TRIGGER KS_REFUSE_FLAG FOR KSSQLPERMISSIONS BEFORE INSERT AS BEGIN "
             "IF (NEW.FLAG = 5) THEN NEW.OBJECTID = NULL; END");
  dm.ExecSQL("CREATE TRIGGER KS_REFUSE_KEY FOR KSPASSWORDS BEFORE INSERT AS BEGIN "
             "IF (NEW.USERID = 666) THEN NEW.USERID = NULL; END");
}
