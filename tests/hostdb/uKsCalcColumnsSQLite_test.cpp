// Calculated fields on desktop (SQLite) hosts. Their database kind has no
// identifier look-up, so ENCRYPTID and ENCRYPTVAMPID fail when they run.

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/CalcFieldCases.h"

std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name) {
  auto host = std::make_unique<THostDataBase>();
  host->Interface = dbiBDE;
  host->IntDBType = 4;
  host->Alias = folder.File(name + ".db");
  CreateSQLiteDatabase(host->Alias);
  host->Connect("", "");
  return host;
}

bool ConnectProgramDatabase(TDataModuleSQL&, const TTempDir&) {
  return false;
}
