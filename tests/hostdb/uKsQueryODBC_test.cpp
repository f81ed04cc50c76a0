// The statement object on ADO hosts: ODBC over SQLite.

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/KsQueryCases.h"
#include "tests/support/TestHosts.h"

std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name) {
  return MakeConnectedTestHost(TTestEngine::ODBCSQLite, folder, name);
}
