#include "platform/db/ksDBDriverBase.h"

#include <algorithm>

#include "platform/db/ksDBParams.h"

TDBConnectionBase::~TDBConnectionBase() {
  // Statements that outlive the connection must not reach back into it.
  std::vector<TDBStatementBase*> statements = FStatements;
  for (TDBStatementBase* statement : statements) statement->Release();
}

void TDBConnectionBase::CheckConnected() const {
  if (!FConnected) throw EDatabaseError("Database not connected");
}

void TDBConnectionBase::Connect(const TDBConnectParams& params) {
  if (FConnected) Disconnect();
  FParams = params;
  DoConnect();
  FConnected = true;
  FInTransaction = false;
}

void TDBConnectionBase::Disconnect() {
  if (!FConnected) return;
  std::vector<TDBStatementBase*> statements = FStatements;
  for (TDBStatementBase* statement : statements) statement->Release();
  DoDisconnect();
  FConnected = false;
  FInTransaction = false;
}

void TDBConnectionBase::StartTransaction() {
  CheckConnected();
  if (FInTransaction) throw EDatabaseError("Transaction is active");
  DoStartTransaction();
  FInTransaction = true;
}

void TDBConnectionBase::Commit() {
  CheckConnected();
  if (!FInTransaction) throw EDatabaseError("Transaction is not active");
  DoCommit(false);
  FInTransaction = false;
}

void TDBConnectionBase::CommitRetaining() {
  CheckConnected();
  if (!FInTransaction) throw EDatabaseError("Transaction is not active");
  DoCommit(true);
}

void TDBConnectionBase::Rollback() {
  CheckConnected();
  if (!FInTransaction) throw EDatabaseError("Transaction is not active");
  FInTransaction = false;
  DoRollback();
}

int64_t TDBConnectionBase::ExecSQL(const std::string& sql) {
  CheckConnected();
  return DoExecSQL(sql);
}

std::unique_ptr<TDBStatement> TDBConnectionBase::Prepare(const std::string& sql, bool paramCheck) {
  CheckConnected();
  return DoPrepare(sql, paramCheck);
}

void TDBConnectionBase::AddStatement(TDBStatementBase* statement) { FStatements.push_back(statement); }

void TDBConnectionBase::RemoveStatement(TDBStatementBase* statement) {
  FStatements.erase(std::remove(FStatements.begin(), FStatements.end(), statement), FStatements.end());
}

// ---------------------------------------------------------------------------

TDBStatementBase::TDBStatementBase(TDBConnectionBase& connection, const std::string& sql, bool paramCheck)
    : FConnection(&connection), FSQL(sql) {
  if (paramCheck) {
    TTranslatedSQL translated = TranslateParams(sql);
    FEngineSQL = std::move(translated.SQL);
    FParamNames = std::move(translated.ParamNames);
  } else {
    FEngineSQL = sql;
  }
  FParamValues.assign(FParamNames.size(), Variant::Null());
  connection.AddStatement(this);
}

TDBStatementBase::~TDBStatementBase() {
  if (FConnection) FConnection->RemoveStatement(this);
}

TDBConnectionBase& TDBStatementBase::Connection() const {
  if (!FConnection || !FConnection->Connected()) throw EDatabaseError("Database not connected");
  return *FConnection;
}

void TDBStatementBase::SetParamValue(int index, const Variant& value) {
  if (index < 0 || index >= ParamCount()) throw EDatabaseError("Parameter index out of range");
  FParamValues[index] = value;
}

void TDBStatementBase::SetParam(std::string_view name, const Variant& value) {
  bool found = false;
  for (std::size_t i = 0; i < FParamNames.size(); ++i) {
    if (SameText(FParamNames[i], name)) {
      FParamValues[i] = value;
      found = true;
    }
  }
  if (!found) throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}

int64_t TDBStatementBase::Execute() {
  Connection();
  Close();
  return DoExecute();
}

void TDBStatementBase::Open() {
  Connection();
  Close();
  DoOpen();
  FActive = true;
  FRow.assign(FFieldDefs.size(), Variant::Null());
  try {
    FEof = !DoFetch();
  } catch (...) {
    Close();
    throw;
  }
  FEmpty = FEof;
  RowChanged();
}

void TDBStatementBase::Next() {
  if (!FActive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  if (FEof) return;
  Connection();
  FEof = !DoFetch();
  RowChanged();
}

void TDBStatementBase::Close() {
  if (!FActive) return;
  FActive = false;
  FEof = true;
  DoClose();
}

void TDBStatementBase::Release() noexcept {
  if (!FConnection) return;
  if (FActive) {
    FActive = false;
    FEof = true;
    DoClose();
  }
  DoRelease();
  FConnection->RemoveStatement(this);
  FConnection = nullptr;
}
