// Catalogue rows, query lists and locks on an embedded Firebird program
// database made by the program's own schema script.

#include <cstdlib>

#include "hostdb/uSQLDM.h"
#include "hostdb/uSessionRegister.h"
#include "tests/engine/QueryStoreCases.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ProgramDBTemplate.h"

void ConnectQueryStore(THostDataBase& database, const TTempDir& folder) {
  ConnectProgramDBCopy(database, folder);
}

TBrokenRows UnreadableQueryRows(int sqlID) {
  return {"ALTER TABLE KSSQLFILES ADD UNREADABLE COMPUTED BY (CASE WHEN SQLID > " + std::to_string(sqlID) +
              " THEN 1 / 0 ELSE 0 END)",
          "ALTER TABLE KSSQLFILES DROP UNREADABLE"};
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

// Two sessions write one report's catalogue row at once (runs of the same
// report ending together): the later write waits for the other's commit and
// then goes in, instead of failing the run.
TEST_F(QueryStoreTest, ARowAnotherSessionIsWritingIsWrittenOnceItCommits) {
  auto query = NewQuery("Shared report");
  ASSERT_TRUE(query->Save()) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
  const std::string where = " FROM KSSQLFILES WHERE SQLID = " + IntToStr(query->SQLID);
  std::unique_ptr<TDBConnection> other = CreateDBConnection(TDBEngine::Firebird);
  other->Connect(
      {DM->ProgramDatabase().Database, FirebirdTestUser(), FirebirdTestPassword(), "", "WINDOWS-1252"});
  other->StartTransaction();
  other->ExecSQL("UPDATE KSSQLFILES SET RUNTIME = '0101' WHERE SQLID = " + IntToStr(query->SQLID));
  int pauses = 0;
  // The waits between attempts pass without sleeping; the other session commits at the first.
  SetPauseHook([&](int) {
    if (++pauses == 1) other->Commit();
  });
  query->RunDate = TDateTime(EncodeDate(2024, 5, 6).Val + EncodeTime(13, 45, 0, 0).Val);
  const bool saved = SaveQueryRow(*query);
  SetPauseHook(nullptr);
  if (other->InTransaction()) other->Rollback();
  EXPECT_TRUE(saved) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
  EXPECT_EQ(1, pauses);
  EXPECT_EQ("1345", Text("SELECT RUNTIME" + where));
  EXPECT_TRUE(Sink->Entries.empty());
}

// A lock row names the session that took it, and the login's purge removes
// the locks of sessions that have ended (a killed run's) while the locks of
// running sessions and rows that name no session stay. A program database
// made before lock rows named their session still locks, and the login's
// purge gives it the column.
TEST_F(QueryStoreTest, TheLoginRemovesTheLocksOfEndedSessions) {
  for (const bool madeWithoutTheColumn : {false, true}) {
    SCOPED_TRACE(madeWithoutTheColumn ? "made without the column" : "made with the column");
    if (madeWithoutTheColumn) {
      DM->SessionRegister().Stop();
      DM->ExecSQL("DELETE FROM KSSQLLOCKS");
      DM->ExecSQL("ALTER TABLE KSSQLLOCKS DROP OWNERSESSION");
    }
    ASSERT_TRUE(DM->SessionRegister().Start(DM->ProgramDatabase(), DM->SessionID, FirebirdTestUser(),
                                            FirebirdTestPassword()));
    TSQLLock own(nullptr);
    ASSERT_TRUE(own.Lock(1));
    ASSERT_EQ(!madeWithoutTheColumn, TSessionRegister::LocksRecordSessions(DM->ProgramDatabase()));
    if (madeWithoutTheColumn) {
      DM->PurgeAtLogin();
      ASSERT_TRUE(TSessionRegister::LocksRecordSessions(DM->ProgramDatabase()));
      EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS WHERE SQLID = 1 AND OWNERSESSION IS NULL"));
      own.Unlock();
      ASSERT_TRUE(own.Lock(1));
    }
    EXPECT_EQ(DM->SessionID, Text("SELECT OWNERSESSION FROM KSSQLLOCKS WHERE SQLID = 1"));

    const std::string running = "{99999999-8888-7777-6666-000000000011}";
    const std::string ended = "{99999999-8888-7777-6666-000000000012}";
    TSessionRegister other;
    ASSERT_TRUE(other.Start(DM->ProgramDatabase(), running, FirebirdTestUser(), FirebirdTestPassword()));
    // The row of a killed session stays in the register until a login finds it unlocked.
    DM->ExecSQL("INSERT INTO KSSESSIONS (SESSIONID, STARTDATE) VALUES ('" + ended + "', '2024-02-28')");
    const struct {
      int SQLID;
      const char* Session; // nullptr: the row names no session
      bool Stays;
    } rows[] = {{2, running.c_str(), true}, {3, ended.c_str(), false}, {4, nullptr, true}};
    for (const auto& row : rows)
      DM->ExecSQL("INSERT INTO KSSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME, OWNERSESSION) VALUES (" +
                  IntToStr(row.SQLID) + ", 17, '2024-02-28', '1432', " +
                  (row.Session ? "'" + std::string(row.Session) + "'" : std::string("NULL")) + ")");

    DM->PurgeAtLogin();
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS WHERE SQLID = 1"));
    for (const auto& row : rows)
      EXPECT_EQ(row.Stays ? 1 : 0,
                Count("SELECT COUNT(*) FROM KSSQLLOCKS WHERE SQLID = " + IntToStr(row.SQLID)))
          << row.SQLID;
    // Once the other session ends, its lock goes with the next login.
    other.Stop();
    DM->PurgeAtLogin();
    EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLLOCKS WHERE SQLID = 2"));
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSQLLOCKS WHERE SQLID = 4"));
    own.Unlock();
    EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSQLLOCKS WHERE SQLID = 1"));
    DM->ExecSQL("DELETE FROM KSSQLLOCKS");
    for (const auto& entry : Sink->Entries)
      ADD_FAILURE() << entry.Message;
  }
}

// Another login's purge deletes this session's register row between its
// insert and its lock (a trigger deletes it in a transaction of its own, once,
// just before the lock's update): the update is refused, and the session
// inserts its row again and locks it, where it went on unregistered and the
// next login's purge took its population builds and tables from under it.
TEST_F(QueryStoreTest, ASessionWhoseRegisterRowAPurgeTookRegistersAgain) {
  DM->ExecSQL("CREATE SEQUENCE KSSESSIONS_RACE");
  DM->ExecSQL("CREATE TRIGGER KSSESSIONS_RACE FOR KSSESSIONS BEFORE UPDATE AS BEGIN "
              "IF (GEN_ID(KSSESSIONS_RACE, 1) = 1) THEN IN AUTONOMOUS TRANSACTION DO "
              "DELETE FROM KSSESSIONS WHERE SESSIONID = OLD.SESSIONID; END");
  const std::string id = "{99999999-8888-7777-6666-000000000013}";
  TSessionRegister session;
  ASSERT_TRUE(session.Start(DM->ProgramDatabase(), id, FirebirdTestUser(), FirebirdTestPassword()));
  EXPECT_TRUE(session.Active());
  // The purge took the row once, and the lock was taken on the second try.
  EXPECT_EQ(2, Count("SELECT GEN_ID(KSSESSIONS_RACE, 0) FROM RDB$DATABASE"));
  // A running session's row: another login's purge cannot delete it.
  TSessionRegister other;
  ASSERT_TRUE(other.Start(DM->ProgramDatabase(), "{99999999-8888-7777-6666-000000000014}", FirebirdTestUser(),
                          FirebirdTestPassword()));
  EXPECT_EQ(0, other.RemoveEndedSessions());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM KSSESSIONS WHERE SESSIONID = '" + id + "'"));
  session.Stop();
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM KSSESSIONS WHERE SESSIONID = '" + id + "'"));
}
