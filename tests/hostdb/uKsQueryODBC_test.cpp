// The statement object on ADO hosts: ODBC over SQLite.

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/KsQueryCases.h"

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
