// Catalogue rows, query lists and locks on an embedded Firebird program
// database made by the program's own schema script.

#include <cstdlib>

#include "tests/engine/QueryStoreCases.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ProgramDBTemplate.h"

void ConnectQueryStore(THostDataBase& database, const TTempDir& folder) {
  ConnectProgramDBCopy(database, folder);
}

// Another session takes the lock between this session's look-up and its
// insert: a trigger commits the other user's row in a transaction of its own
// just before this insert, whose key then refuses it.
TEST_F(QueryStoreTest, LockTakenBetweenLookUpAndInsertIsRefusedWithTheHolder) {
  DM->ExecSQL("CREATE TRIGGER KSSQLLOCKS_RACE FOR KSSQLLOCKS BEFORE INSERT AS BEGIN "
              "IF (NEW.USERID <> 17) THEN IN AUTONOMOUS TRANSACTION DO "
              "INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) "
              "VALUES (NEW.SQLID, 17, DATE '2024-02-28', '1432'); END");
  TSQLLock lock(nullptr);
  try {
    lock.Lock(8);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Query locked by User :Dr Ann Smith\r\n Since :14:32\r\n on :28/02/2024", e.Message());
  }
  EXPECT_FALSE(lock.OwnLock);
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS"));
  EXPECT_EQ(17, Count("SELECT USERID FROM KSSQLLOCKS WHERE SQLID = 8"));
}
