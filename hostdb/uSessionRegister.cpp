#include "hostdb/uSessionRegister.h"

#include <vector>

#include "foundation/ksKestrinLog.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"

namespace {

constexpr int SessionLogCode = 37;

bool IsSQLServer(const THostDataBase& database) {
  return database.IntDBType == 2 || database.IntDBType == 5;
}

// Firebird and SQL Server release a dead session's locks; nothing else here can.
bool HoldsSessionLocks(const THostDataBase& database) {
  return database.Interface == dbiInterBase || (database.Interface == dbiADO && IsSQLServer(database));
}

TDBConnection& ConnectionOf(THostDataBase& database) {
  return database.Interface == dbiInterBase ? database.GetIBDatabase() : database.GetADOConnection();
}

// Runs one statement in a transaction of its own; raises on failure.
int64_t ExecOwnTransaction(TDBConnection& connection, const std::string& sql) {
  if (connection.InTransaction()) connection.Commit();
  connection.StartTransaction();
  try {
    const int64_t rows = connection.ExecSQL(sql);
    connection.Commit();
    return rows;
  } catch (...) {
    try {
      if (connection.InTransaction()) connection.Rollback();
    } catch (const std::exception&) {
    }
    throw;
  }
}

std::string SessionWhere(const std::string& sessionID) {
  return " WHERE SESSIONID = " + QuoteSQLStringOrNull(sessionID);
}

} // namespace

TSessionRegister::~TSessionRegister() {
  try {
    Stop();
  } catch (const std::exception& e) {
    KestrinLog().Log("Ending the session's register row failed", SessionLogCode, 2, e.what());
  }
}

bool TSessionRegister::Start(THostDataBase& programDatabase, const std::string& sessionID,
                             const std::string& login, const std::string& password) {
  Stop();
  FProgramDatabase = &programDatabase;
  FSessionID = sessionID;
  if (!HoldsSessionLocks(programDatabase)) return false;
  try {
    auto lockDatabase = std::make_unique<THostDataBase>();
    lockDatabase->DBName = programDatabase.DBName;
    lockDatabase->Interface = programDatabase.Interface;
    lockDatabase->IntDBType = programDatabase.IntDBType;
    lockDatabase->Database = programDatabase.Database;
    lockDatabase->CharSet = programDatabase.CharSet;
    lockDatabase->ConnectionString = programDatabase.ConnectionString;
    lockDatabase->Login = programDatabase.Login;
    lockDatabase->Password = programDatabase.Password;
    if (!lockDatabase->Connect(login, password)) throw Exception("The session's connection was refused");
    FLockDatabase = std::move(lockDatabase);
    TDBConnection& main = ConnectionOf(programDatabase);
    // Another login's purge may take the row away between its insert and the
    // lock: insert it again and retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
      try {
        ExecOwnTransaction(main, "INSERT INTO KSSESSIONS (SESSIONID, STARTDATE) VALUES (" +
                                     QuoteSQLStringOrNull(sessionID) + ", " +
                                     DateTimeToSQLLiteral(programDatabase.IntDBType, Now()) + ")");
      } catch (const std::exception&) {
        // Already there from the attempt before: the lock decides.
      }
      if (TakeLock()) return true;
    }
    throw Exception("The session's register row could not be locked");
  } catch (const std::exception& e) {
    KestrinLog().Log("The session could not be registered", SessionLogCode, 2, e.what());
    FLockDatabase.reset();
    return false;
  }
}

bool TSessionRegister::TakeLock() {
  TDBConnection& connection = ConnectionOf(*FLockDatabase);
  if (connection.InTransaction()) connection.Rollback();
  connection.StartTransaction();
  // The update makes a row version of this open transaction: the row stays
  // locked until the transaction ends, with the session.
  if (connection.ExecSQL("UPDATE KSSESSIONS SET STARTDATE = STARTDATE" + SessionWhere(FSessionID)) == 1)
    return true;
  connection.Rollback();
  return false;
}

void TSessionRegister::Stop() {
  if (!FLockDatabase) return;
  std::unique_ptr<THostDataBase> lockDatabase = std::move(FLockDatabase);
  try {
    TDBConnection& connection = ConnectionOf(*lockDatabase);
    if (connection.InTransaction()) connection.Rollback();
    lockDatabase->Disconnect();
  } catch (const std::exception& e) {
    KestrinLog().Log("Releasing the session's lock failed", SessionLogCode, 2, e.what());
  }
  if (FProgramDatabase && FProgramDatabase->Connected())
    ExecOwnTransaction(ConnectionOf(*FProgramDatabase), "DELETE FROM KSSESSIONS" + SessionWhere(FSessionID));
}

int TSessionRegister::RemoveEndedSessions() {
  if (!Active() || !FProgramDatabase) return 0;
  std::vector<std::string> others;
  try {
    TKsQuery query(*FProgramDatabase);
    query.GetSQL() = {"SELECT SESSIONID FROM KSSESSIONS"};
    query.Open();
    for (; !query.Eof(); query.Next()) {
      const std::string id = Trim(VarToStr(query.GetDataset().FieldValue(0)));
      if (id != FSessionID) others.push_back(id);
    }
    query.Close();
  } catch (const std::exception& e) {
    KestrinLog().Log("Error reading the running sessions", SessionLogCode, 1, e.what());
    return 0;
  }
  TDBConnection& connection = ConnectionOf(*FProgramDatabase);
  const bool sqlServer = FProgramDatabase->Interface == dbiADO;
  int removed = 0;
  try {
    // A locked row must refuse at once, not wait for its session to end.
    if (sqlServer) connection.ExecSQL("SET LOCK_TIMEOUT 0");
    for (const std::string& id : others) {
      try {
        if (ExecOwnTransaction(connection, "DELETE FROM KSSESSIONS" + SessionWhere(id)) > 0) ++removed;
      } catch (const std::exception&) {
        // Locked: that session still runs.
      }
    }
    if (sqlServer) connection.ExecSQL("SET LOCK_TIMEOUT -1");
  } catch (const std::exception& e) {
    KestrinLog().Log("Error removing ended sessions", SessionLogCode, 1, e.what());
  }
  return removed;
}

std::string TSessionRegister::EndedSessionCondition(const std::string& column) {
  return column + " not in (select SESSIONID from KSSESSIONS)";
}
