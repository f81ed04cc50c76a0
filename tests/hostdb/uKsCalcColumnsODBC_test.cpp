// Calculated fields on ADO hosts: ODBC over SQLite. The database kind has no
// identifier look-up, so ENCRYPTID and ENCRYPTVAMPID fail when they run.

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/CalcFieldCases.h"

std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name) {
  auto host = std::make_unique<THostDataBase>();
  host->Interface = dbiADO;
  host->IntDBType = 4;
  const std::string file = folder.File(name + ".db");
  CreateSQLiteDatabase(file);
  host->ConnectionString = "Driver=SQLite3;Database=" + file + ";StepAPI=1";
  host->Connect("", "");
  return host;
}

bool ConnectProgramDatabase(TDataModuleSQL&, const TTempDir&) {
  return false;
}
