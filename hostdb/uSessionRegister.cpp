#include "hostdb/uSessionRegister.h"

#include <vector>

#include "foundation/ksKestrinLog.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostObjects.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksDBTypes.h"

namespace {

constexpr int SessionLogCode = ecTempTableRegister;

// Firebird and SQL Server release a dead session's locks; nothing else here can.
bool HoldsSessionLocks(const THostDataBase& database) {
  const THostAccess* access = database.FindAccess();
  return access && access->ReleasesDeadSessionLocks();
}

TDBConnection& ConnectionOf(THostDataBase& database) {
  return database.GetConnection();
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
    KestrinLog().Log("Ending the session's register row failed", SessionLogCode, llWarning, e.what());
  }
}

std::unique_ptr<THostDataBase> TSessionRegister::Connect() const {
  const THostDataBase& program = *FProgramDatabase;
  auto database = std::make_unique<THostDataBase>();
  database->DBName = program.DBName;
  database->Interface = program.Interface;
  database->IntDBType = program.IntDBType;
  database->Database = program.Database;
  database->CharSet = program.CharSet;
  database->ConnectionString = program.ConnectionString;
  database->Login = program.Login;
  database->Password = program.Password;
  if (!database->Connect(FLogin, FPassword)) throw Exception("The session's connection was refused");
  return database;
}

bool TSessionRegister::Start(THostDataBase& programDatabase, const std::string& sessionID,
                             const std::string& login, const std::string& password) {
  Stop();
  FProgramDatabase = &programDatabase;
  FSessionID = sessionID;
  FLogin = login;
  FPassword = password;
  if (!HoldsSessionLocks(programDatabase)) return false;
  try {
    // The register is kept on connections of its own: the program database's
    // connection and its open datasets are never disturbed.
    FLockDatabase = Connect();
    TDBConnection& connection = ConnectionOf(*FLockDatabase);
    // Another login's purge may take the row away between its insert and the
    // lock: insert it again and retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
      try {
        ExecOwnTransaction(connection, "INSERT INTO KSSESSIONS (SESSIONID, STARTDATE) VALUES (" +
                                           QuoteSQLStringOrNull(sessionID) + ", " +
                                           programDatabase.Access().Dialect().DateTimeLiteral(Now()) + ")");
      } catch (const std::exception&) {
        // Already there from the attempt before: the lock decides.
      }
      if (TakeLock()) return true;
    }
    throw Exception("The session's register row could not be locked");
  } catch (const std::exception& e) {
    KestrinLog().Log("The session could not be registered", SessionLogCode, llWarning, e.what());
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
  try {
    if (connection.ExecSQL("UPDATE KSSESSIONS SET STARTDATE = STARTDATE" + SessionWhere(FSessionID)) == 1)
      return true;
  } catch (const std::exception& e) {
    // A purge deleted the row after this transaction began (or while the
    // update waited for it): the update is refused as a conflict, and the row
    // is inserted again.
    KestrinLog().Log("The session's register row was taken away before its lock", SessionLogCode, llTrace,
                     e.what());
  }
  connection.Rollback();
  return false;
}

void TSessionRegister::Stop() {
  if (FPurgeDatabase) {
    try {
      FPurgeDatabase->Disconnect();
    } catch (const std::exception& e) {
      KestrinLog().Log("Closing the session register's purge connection failed", SessionLogCode, llWarning,
                       e.what());
    }
    FPurgeDatabase.reset();
  }
  if (!FLockDatabase) return;
  std::unique_ptr<THostDataBase> lockDatabase = std::move(FLockDatabase);
  try {
    TDBConnection& connection = ConnectionOf(*lockDatabase);
    if (connection.InTransaction()) connection.Rollback();
    ExecOwnTransaction(connection, "DELETE FROM KSSESSIONS" + SessionWhere(FSessionID));
  } catch (const std::exception& e) {
    KestrinLog().Log("Ending the session's register row failed", SessionLogCode, llWarning, e.what());
  }
  try {
    lockDatabase->Disconnect();
  } catch (const std::exception& e) {
    KestrinLog().Log("Releasing the session's lock failed", SessionLogCode, llWarning, e.what());
  }
}

int TSessionRegister::RemoveEndedSessions() {
  if (!Active() || !FProgramDatabase) return 0;
  int removed = 0;
  try {
    if (!FPurgeDatabase) {
      FPurgeDatabase = Connect();
      // A locked row must refuse at once, not wait for its session to end.
      FPurgeDatabase->Access().RefuseLockWaits();
    }
    TDBConnection& connection = ConnectionOf(*FPurgeDatabase);
    std::vector<std::string> others;
    {
      auto query = connection.OpenQuery("SELECT SESSIONID FROM KSSESSIONS");
      for (; !query->Eof(); query->Next()) {
        const std::string id = Trim(VarToStr(query->FieldValue(0)));
        if (id != FSessionID) others.push_back(id);
      }
    }
    if (connection.InTransaction()) connection.Commit();
    for (const std::string& id : others) {
      try {
        if (ExecOwnTransaction(connection, "DELETE FROM KSSESSIONS" + SessionWhere(id)) > 0) ++removed;
      } catch (const std::exception&) {
        // Locked: that session still runs.
      }
    }
  } catch (const std::exception& e) {
    KestrinLog().Log("Error removing ended sessions", SessionLogCode, llError, e.what());
    // Made again at the next call.
    FPurgeDatabase.reset();
  }
  return removed;
}

bool TSessionRegister::LocksRecordSessions(THostDataBase& programDatabase) {
  for (const TFieldDef& def : ConnectionOf(programDatabase).DescribeTable("KSSQLLOCKS"))
    if (SameText(def.Name, "OWNERSESSION")) return true;
  return false;
}

int TSessionRegister::RemoveEndedSessionLocks() {
  if (!Active() || !FProgramDatabase) return 0;
  RemoveEndedSessions();
  // Through the purge connection: the program database's own connection and
  // its open datasets are never disturbed.
  if (!FPurgeDatabase) return 0;
  TDBConnection& connection = ConnectionOf(*FPurgeDatabase);
  if (!LocksRecordSessions(*FPurgeDatabase)) {
    // Made before lock rows named their session. Refused (no right to alter
    // the table), its locks stay as they were.
    const bool sqlServer = FProgramDatabase->Access().ServerKind() == TODBCServerKind::SQLServer;
    try {
      ExecOwnTransaction(connection, std::string("ALTER TABLE KSSQLLOCKS ADD OWNERSESSION ") +
                                         (sqlServer ? "NVARCHAR(38) NULL" : "VARCHAR(38)"));
    } catch (const std::exception& e) {
      KestrinLog().Log("The query locks cannot record their sessions", SessionLogCode, llWarning, e.what());
      return 0;
    }
  }
  return static_cast<int>(
      ExecOwnTransaction(connection, "DELETE FROM KSSQLLOCKS WHERE OWNERSESSION IS NOT NULL AND " +
                                         EndedSessionCondition("OWNERSESSION")));
}

std::string TSessionRegister::EndedSessionCondition(const std::string& column) {
  return column + " not in (select SESSIONID from KSSESSIONS)";
}
