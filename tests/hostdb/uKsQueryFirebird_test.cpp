// The statement object on InterBase hosts: embedded Firebird.

#include "platform/db/ksFirebirdDriver.h"
#include "tests/hostdb/KsQueryCases.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestHosts.h"

// Supplies the Firebird host for the shared statement cases and adds a test of explicit
// transactions on one reused insert.
std::unique_ptr<THostDataBase> MakeTestHost(const TTempDir& folder, const std::string& name) {
  return MakeConnectedTestHost(TTestEngine::Firebird, folder, name);
}

TEST_F(KsQueryTest, InterBaseTransactionsCommitAndRollBack) {
  auto insert = Query("INSERT INTO KQ_PEOPLE (ID, NAME) VALUES (:id, :name)");
  insert->StartTransaction();
  insert->Params().SetParamValue(0, 10);
  insert->Params().SetParamValue(1, "Kept");
  // Leaves committing to the caller, so row 11 can still be rolled back, while row 10 was
  // committed before the second transaction began and stays.
  insert->ExecSQLNoTransaction();
  insert->Commit();
  insert->StartTransaction();
  insert->Params().SetParamValue(0, 11);
  insert->Params().SetParamValue(1, "Dropped");
  insert->ExecSQLNoTransaction();
  insert->Rollback();
  EXPECT_EQ(1, Count(" WHERE ID = 10"));
  EXPECT_EQ(0, Count(" WHERE ID = 11"));
}
