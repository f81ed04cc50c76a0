#include "hostdb/uDBTransaction.h"

#include "foundation/ksKestrinLog.h"
#include "hostdb/uADOFuncs.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"

namespace {

const char* const SavepointName = "KS_WRITE_GROUP";

} // namespace

TDBTransactionScope::TDBTransactionScope(THostDataBase& database) : FDatabase(database) {
  FSQLServer = FDatabase.Interface == dbiADO &&
               ODBCServerKind(FDatabase.GetADOConnection()) == TODBCServerKind::SQLServer;
  if (FDatabase.InTransaction) {
    FJoined = true;
    ExecControl(SavepointSQL("SAVEPOINT"));
    FActive = true;
    return;
  }
  switch (FDatabase.Interface) {
  case dbiInterBase:
  case dbiADO:
    if (!FDatabase.HostBeginTransaction()) throw Exception("Unable to start a transaction");
    break;
  case dbiBDE:
    FDatabase.GetBDEDatabase().StartTransaction();
    FDatabase.InTransaction = true;
    break;
  default:
    // The remote data service runs each statement on its own.
    break;
  }
  FActive = true;
}

TDBTransactionScope::~TDBTransactionScope() {
  if (!FActive) return;
  try {
    Rollback();
  } catch (const std::exception& e) {
    KestrinLog().Log("Rolling back a group of writes failed", 1, 1, e.what());
  }
}

std::string TDBTransactionScope::SavepointSQL(const char* action) const {
  const std::string what = action;
  if (FSQLServer) {
    if (what == "SAVEPOINT") return std::string("SAVE TRANSACTION ") + SavepointName;
    if (what == "ROLLBACK") return std::string("ROLLBACK TRANSACTION ") + SavepointName;
    return {}; // SQL Server releases its savepoints with the transaction
  }
  if (what == "ROLLBACK") return std::string("ROLLBACK TO SAVEPOINT ") + SavepointName;
  if (what == "RELEASE") return std::string("RELEASE SAVEPOINT ") + SavepointName;
  return std::string("SAVEPOINT ") + SavepointName;
}

// Transaction control goes straight to the connection: the host's own
// statement routine would commit around it.
void TDBTransactionScope::ExecControl(const std::string& sql) {
  if (sql.empty()) return;
  switch (FDatabase.Interface) {
  case dbiInterBase:
    FDatabase.GetIBDatabase().ExecSQL(sql);
    break;
  case dbiADO:
    FDatabase.GetADOConnection().ExecSQL(sql);
    break;
  case dbiBDE:
    FDatabase.GetBDEDatabase().ExecSQL(sql);
    break;
  default:
    break;
  }
}

void TDBTransactionScope::ExecSQL(const std::string& sql) {
  TKsQuery query(FDatabase);
  query.GetSQL() = {sql};
  query.ExecSQLNoTransaction();
  query.Close();
}

void TDBTransactionScope::Commit() {
  if (!FActive) return;
  if (FJoined) {
    ExecControl(SavepointSQL("RELEASE"));
    FActive = false;
    return;
  }
  switch (FDatabase.Interface) {
  case dbiInterBase:
  case dbiADO:
    if (!FDatabase.HostCommitTransaction()) {
      FDatabase.InTransaction = true; // still open: the destructor rolls it back
      throw Exception("Unable to commit the transaction");
    }
    break;
  case dbiBDE:
    FDatabase.GetBDEDatabase().Commit();
    FDatabase.InTransaction = false;
    break;
  default:
    break;
  }
  FActive = false;
}

void TDBTransactionScope::Rollback() {
  FActive = false;
  if (FJoined) {
    ExecControl(SavepointSQL("ROLLBACK"));
    ExecControl(SavepointSQL("RELEASE"));
    return;
  }
  switch (FDatabase.Interface) {
  case dbiInterBase:
  case dbiADO:
    FDatabase.HostRollbackTransaction();
    break;
  case dbiBDE:
    FDatabase.InTransaction = false;
    FDatabase.GetBDEDatabase().Rollback();
    break;
  default:
    break;
  }
}
