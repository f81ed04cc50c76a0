// The data module on an embedded Firebird program database made by the
// program's own schema script.

#include <cstdlib>

#include "hostdb/uDBTransaction.h"
#include "platform/db/ksDBDriverBase.h"
#include "tests/hostdb/ProgramDatabaseCases.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ProgramDBTemplate.h"

void ConnectProgramDatabase(THostDataBase& database, const TTempDir& folder) {
  ConnectProgramDBCopy(database, folder);
}

// A statement the session keeps prepared runs again after its connection
// was closed and made again (as after a lost link), with the parameter values
// bound before.
TEST_F(ProgramDatabaseTest, KeptStatementsRunAfterTheConnectionIsMadeAgain) {
  DM->ExecSQL("CREATE TABLE KEPTCHECK (ID INTEGER, NAME VARCHAR(20))");
  const std::vector<std::string> sql = {"INSERT INTO KEPTCHECK (ID, NAME) VALUES (:ID, :NAME)"};
  THostDataBase& program = DM->ProgramDatabase();
  TDBConnection& connection = program.GetConnection();
  const TDBConnectParams params = dynamic_cast<TDBConnectionBase&>(connection).Params();
  auto insert = [&] {
    TDBTransactionScope transaction(program);
    DM->KeptQuery(sql).ExecSQLNoTransaction();
    transaction.Commit();
  };
  TKsQuery& kept = DM->KeptQuery(sql, {Variant(1), Variant("first")});
  insert();
  DM->KeptQuery(sql, {Variant(2), Variant("second")});
  connection.Disconnect();
  connection.Connect(params);
  insert();
  EXPECT_EQ(&kept, &DM->KeptQuery(sql));
  DM->KeptQuery(sql, {Variant(3), Variant("third")});
  insert();
  EXPECT_EQ(3, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KEPTCHECK"));
  EXPECT_EQ(1, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KEPTCHECK WHERE ID = 2 AND NAME = 'second'"));
  EXPECT_EQ(1, DM->GetIntegerFromSQL("SELECT COUNT(*) FROM KEPTCHECK WHERE ID = 3 AND NAME = 'third'"));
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
