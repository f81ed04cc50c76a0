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

// Another session has inserted its lock row and not yet committed it: this
// session cannot read the row, and its insert meets the key. The attempt
// waits; the other session then commits (the holder is named), rolls back (the
// lock is taken) or keeps its transaction open (the lock is refused all the
// same), and the database's own refusal never reaches the user.
TEST_F(QueryStoreTest, LockMeetingAnUncommittedRowOfAnotherSession) {
  enum class TOther { Commits, RollsBack, StaysOpen };
  const struct {
    const char* Name;
    TOther Then;
    std::string Message; // empty: the lock is taken
  } cases[] = {
      {"commits", TOther::Commits, "Query locked by User :Dr Ann Smith\r\n Since :14:32\r\n on :28/02/2024"},
      {"rolls back", TOther::RollsBack, ""},
      {"stays open", TOther::StaysOpen, TSQLLock::UncommittedLockMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TDBConnection> other = CreateDBConnection(TDBEngine::Firebird);
    other->Connect(
        {DM->ProgramDatabase().Database, FirebirdTestUser(), FirebirdTestPassword(), "", "WINDOWS-1252"});
    other->StartTransaction();
    other->ExecSQL("INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) "
                   "VALUES (8, 17, '2024-02-28', '1432')");
    int pumps = 0;
    int pauses = 0;
    // The waits between attempts pass without sleeping.
    SetPauseHook([&](int) { ++pauses; });
    SetProcessMessagesHook([&] {
      if (++pumps != 1) return;
      if (c.Then == TOther::Commits) other->Commit();
      if (c.Then == TOther::RollsBack) other->Rollback();
    });
    TSQLLock lock(nullptr);
    std::string message;
    try {
      lock.Lock(8);
    } catch (const Exception& e) {
      message = e.Message();
    }
    SetProcessMessagesHook(nullptr);
    SetPauseHook(nullptr);
    if (other->InTransaction()) other->Rollback();
    EXPECT_LT(0, pumps);
    EXPECT_EQ(pumps, pauses);
    EXPECT_EQ(c.Message, message);
    EXPECT_EQ(c.Message.empty(), lock.OwnLock);
    if (c.Message.empty()) {
      EXPECT_EQ(23, Count("SELECT USERID FROM KSSQLLOCKS WHERE SQLID = 8"));
      lock.Unlock();
    }
    DM->ExecSQL("DELETE FROM KSSQLLOCKS");
  }
}
