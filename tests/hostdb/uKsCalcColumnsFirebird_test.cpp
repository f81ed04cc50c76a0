// Calculated fields on InterBase hosts (embedded Firebird), with identifiers
// looked up through LOOKUP_ENCRYPTID of an embedded Firebird program database.

#include "tests/hostdb/CalcFieldCases.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestHosts.h"

std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name) {
  return MakeConnectedTestHost(TTestEngine::Firebird, folder, name);
}

bool ConnectProgramDatabase(TDataModuleSQL& dataModule, const TTempDir& folder) {
  THostDataBase& database = dataModule.ProgramDatabase();
  database.Interface = dbiInterBase;
  database.IntDBType = 1;
  database.Database = folder.File("program.fdb");
  std::filesystem::copy_file(FirebirdTemplate(), database.Database);
  return database.Connect("SYSDBA", "");
}
