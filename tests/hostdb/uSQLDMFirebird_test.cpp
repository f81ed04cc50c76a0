// The data module on an embedded Firebird program database made by the
// program's own schema script.

#include <cstdlib>

#include "tests/hostdb/ProgramDatabaseCases.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ProgramDBTemplate.h"

void ConnectProgramDatabase(THostDataBase& database, const TTempDir& folder) {
  ConnectProgramDBCopy(database, folder);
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
