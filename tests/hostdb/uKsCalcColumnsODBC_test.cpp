// Calculated fields on ADO hosts: ODBC over SQLite. The database kind has no
// identifier look-up, so ENCRYPTID and ENCRYPTVAMPID fail when they run.

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/CalcFieldCases.h"
#include "tests/support/TestHosts.h"

std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name) {
  return MakeConnectedTestHost(TTestEngine::ODBCSQLite, folder, name);
}

bool ConnectProgramDatabase(TDataModuleSQL&, const TTempDir&) {
  return false;
}
