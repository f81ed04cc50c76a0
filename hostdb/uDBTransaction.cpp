#include "hostdb/uDBTransaction.h"

#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uKsQuery.h"

namespace {

const char* const SavepointName = "KS_WRITE_GROUP";

} // namespace

TDBTransactionScope::TDBTransactionScope(THostDataBase& database) : FDatabase(database) {
  FSQLServer = FDatabase.Access().ServerKind() == TODBCServerKind::SQLServer;
  if (FDatabase.InTransaction) {
    FJoined = true;
    ExecControl(SavepointSQL("SAVEPOINT"));
    FActive = true;
    return;
  }
  // The remote data service runs each statement on its own: nothing to begin.
  FDatabase.Access().BeginWriteGroup();
  FActive = true;
}

TDBTransactionScope::~TDBTransactionScope() {
  if (!FActive) return;
  try {
    Rollback();
  } catch (const std::exception& e) {
    KestrinLog().Log("Rolling back a group of writes failed", lmGeneral, llError, e.what());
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
  FDatabase.Access().ExecControlSQL(sql);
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
  // A failed commit leaves the group active: the destructor rolls it back.
  FDatabase.Access().CommitWriteGroup();
  FActive = false;
}

void TDBTransactionScope::Rollback() {
  FActive = false;
  if (FJoined) {
    ExecControl(SavepointSQL("ROLLBACK"));
    ExecControl(SavepointSQL("RELEASE"));
    return;
  }
  FDatabase.Access().RollbackWriteGroup();
}
