/*
 * Keeps the state that the engine drivers share: public calls check it, then hand the engine's
 * part to Do... hooks run under RunCall or WatchLink. The connection lists its statements and each
 * statement points back, until Release cuts both ends; a statement can therefore outlive its
 * connection. A broken link sets FLinkLost. Calls that begin new work then go through Relink,
 * while Commit and CommitRetaining fail because their transaction went with the link.
 */
#include "platform/db/ksDBDriverBase.h"

#include <algorithm>
#include <atomic>

#include "foundation/ksCancelToken.h"
#include "platform/db/ksDBParams.h"

namespace {
std::atomic<TDBCallTap> gCallTap{nullptr};

void Tap(const char* call) {
  // The pointer is read once, so a tap cleared by another thread after the test cannot lead to a
  // call through null.
  if (TDBCallTap tap = gCallTap.load(std::memory_order_relaxed)) tap(call);
}
} // namespace

void SetDBCallTap(TDBCallTap tap) {
  gCallTap.store(tap);
}

// Brackets one engine call. The cancel action is registered after CallStarts and removed before
// CallEnds, so it exists only while the call is being watched.
TDBConnectionBase::TCallWatch::TCallWatch(TDBConnectionBase& connection, TCancelToken* token)
    : FConnection(connection), FToken(token) {
  if (connection.FWatchesCalls) connection.CallStarts();
  if (FToken) FId = FToken->AddCancelAction([&connection] { connection.Cancel(); });
}

TDBConnectionBase::TCallWatch::~TCallWatch() {
  if (FToken) FToken->RemoveCancelAction(FId);
  if (FConnection.FWatchesCalls) FConnection.CallEnds();
}

TDBConnectionBase::~TDBConnectionBase() {
  // Statements that outlive the connection must not reach back into it.
  std::vector<TDBStatementBase*> statements = FStatements;
  // Release erases the statement from FStatements, which would upset a loop over the member
  // itself; hence the copy.
  for (TDBStatementBase* statement : statements)
    statement->Release();
}

void TDBConnectionBase::CheckConnected(const char* call) const {
  // The tap comes before the check, so calls refused for want of a connection are reported to it
  // too.
  Tap(call);
  if (!FConnected) throw EDatabaseError("Database not connected");
}

void TDBConnectionBase::Connect(const TDBConnectParams& params) {
  if (FConnected) Disconnect();
  FParams = params;
  Tap("Connect");
  // When this throws, FConnected is still false, as any earlier connection was closed above.
  ConnectEngine();
  FConnected = true;
  FInTransaction = false;
  FLinkLost = false;
}

void TDBConnectionBase::Disconnect() {
  if (!FConnected) return;
  std::vector<TDBStatementBase*> statements = FStatements;
  for (TDBStatementBase* statement : statements)
    statement->Release();
  // Statements are released first, while the engine's connection is still there for their handles
  // to be freed on.
  DoDisconnect();
  FConnected = false;
  FInTransaction = false;
  FLinkLost = false;
}

void TDBConnectionBase::ConnectEngine() {
  try {
    DoConnect();
  } catch (const EDatabaseError& e) {
    // Which server refused (or could not be reached) belongs in the message.
    const std::string server = ServerText();
    if (server.empty()) throw;
    throw EDatabaseError(std::string(e.what()) + "\r\n" + server, e);
  }
}

bool TDBConnectionBase::IsLinkFailure(const EDatabaseError& error) const {
  // Class "08" of SQLSTATE is connection exceptions: "08006" matches, "42000" does not, and an
  // empty state gives false.
  return error.SQLState().compare(0, 2, "08") == 0;
}

// Does not return: it marks the link lost, keeps the message for CheckNotLost and throws it with
// the engine's text added.
void TDBConnectionBase::LinkLost(const EDatabaseError& error) {
  FLinkLost = true;
  // The engine ended the transaction with the link.
  FInTransaction = false;
  const std::string server = ServerText();
  const std::string silence = TakeSilenceText();
  // CheckLink reads this flag to choose between telling the failure at once and linking again.
  FLostSilent = !silence.empty();
  FLostMessage = silence.empty()
                     ? "The connection to the " + (server.empty() ? std::string("database") : server) +
                           " was lost" + LinkRemadeNote
                     : silence + LinkRemadeNote;
  throw EDatabaseError(FLostMessage + "\r\n" + error.what(), error);
}

void TDBConnectionBase::Relink() {
  if (!FLinkLost) return;
  std::vector<TDBStatementBase*> statements = FStatements;
  for (TDBStatementBase* statement : statements)
    statement->Release();
  DoDisconnect();
  // While the server is still away every new work tries again.
  ConnectEngine();
  // Cleared only once ConnectEngine succeeded. After a failure FLinkLost and FConnected both stay
  // true, so the next work passes CheckConnected and comes here again.
  FLinkLost = false;
  FInTransaction = false;
}

void TDBConnectionBase::CheckLink() {
  if (!FConnected) return;
  try {
    // A link already known to be lost is not pinged; control goes straight to Relink.
    if (!FLinkLost) WatchLink([this] { DoPing(); });
  } catch (const EDatabaseError&) {
    // A server that did not answer the look is not tried again now: the
    // work is told at once. A broken link is marked lost; any other failure
    // is the next work's.
    if (FLinkLost && FLostSilent) throw;
  }
  if (!FLinkLost) return;
  // Still away: the work is told now, naming the server; the next work
  // tries again.
  Relink();
}

void TDBConnectionBase::CheckNotLost() const {
  if (FLinkLost) throw EDatabaseError(FLostMessage, 0, "08006");
}

void TDBConnectionBase::StartTransaction() {
  CheckConnected("StartTransaction");
  Relink();
  if (FInTransaction) throw EDatabaseError("Transaction is active");
  WatchLink([this] { DoStartTransaction(); });
  // Set after the engine has started the transaction, so a failed start leaves none marked active.
  FInTransaction = true;
}

void TDBConnectionBase::StartReadOnlyTransaction() {
  CheckConnected("StartReadOnlyTransaction");
  Relink();
  if (FInTransaction) throw EDatabaseError("Transaction is active");
  WatchLink([this] { DoStartReadOnlyTransaction(); });
  FInTransaction = true;
}

void TDBConnectionBase::Commit() {
  CheckConnected("Commit");
  CheckNotLost();
  if (!FInTransaction) throw EDatabaseError("Transaction is not active");
  WatchLink([this] { DoCommit(false); });
  // A commit that fails with the link intact skips this line, so the caller can still roll back.
  FInTransaction = false;
}

void TDBConnectionBase::CommitRetaining() {
  CheckConnected("CommitRetaining");
  CheckNotLost();
  if (!FInTransaction) throw EDatabaseError("Transaction is not active");
  WatchLink([this] { DoCommit(true); });
}

void TDBConnectionBase::Rollback() {
  CheckConnected("Rollback");
  // The broken link took its transaction with it.
  if (FLinkLost) return;
  if (!FInTransaction) throw EDatabaseError("Transaction is not active");
  // Cleared before the engine is asked: even if the rollback fails, the transaction counts as over
  // and a new one may be started.
  FInTransaction = false;
  WatchLink([this] { DoRollback(); });
}

int64_t TDBConnectionBase::ExecSQL(const std::string& sql) {
  CheckConnected("ExecSQL");
  Relink();
  return RunCall([&] { return DoExecSQL(sql); });
}

int64_t TDBConnectionBase::ExecScript(const std::string& sql) {
  CheckConnected("ExecScript");
  Relink();
  return RunCall([&] { return DoExecScript(sql); });
}

std::unique_ptr<TDBStatement> TDBConnectionBase::Prepare(const std::string& sql, bool paramCheck) {
  CheckConnected("Prepare");
  Relink();
  return RunCall([&] { return DoPrepare(sql, paramCheck); });
}

bool TDBConnectionBase::SetMetadataGuard(TMetadataGuard guard) {
  // Connect and Disconnect leave the guard alone, which is how it lasts across reconnects.
  FMetadataGuard = std::move(guard);
  MetadataGuardChanged();
  return true;
}

// An exception from the guard counts as a refusal. None may leave here, since an engine can ask
// from inside its own C callback, as SQLite's authorizer does.
bool TDBConnectionBase::GuardAllows(const TMetadataRequest& request) const noexcept {
  if (!FMetadataGuard) return true;
  try {
    return FMetadataGuard(request);
  } catch (...) {
    return false;
  }
}

void TDBConnectionBase::CheckMetadataChange(const TMetadataRequest& request) const {
  if (!GuardAllows(request)) RefuseMetadataChange();
}

void TDBConnectionBase::RefuseMetadataChange() {
  throw EDatabaseError(MetadataRefusalText, 0, "42000");
}

void TDBConnectionBase::AddStatement(TDBStatementBase* statement) {
  FStatements.push_back(statement);
}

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
  // One Null for each marker: "a = :x or b = :x" gives two names and two values.
  FParamValues.assign(FParamNames.size(), Variant::Null());
  // If a derived constructor throws after this, the base destructor still runs and takes the
  // statement off the list.
  connection.AddStatement(this);
}

TDBStatementBase::~TDBStatementBase() {
  // Null after Release, when the connection may already be destroyed.
  if (FConnection) FConnection->RemoveStatement(this);
}

TDBConnectionBase& TDBStatementBase::Connection(const char* call) const {
  Tap(call);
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
    // The loop goes on after a match so that a name written twice gets the value in both places.
    if (SameText(FParamNames[i], name)) {
      FParamValues[i] = value;
      found = true;
    }
  }
  if (!found) throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}

int64_t TDBStatementBase::Execute() {
  TDBConnectionBase& connection = Connection("Execute");
  Close();
  return connection.RunCall([this] { return DoExecute(); });
}

void TDBStatementBase::Open() {
  TDBConnectionBase& connection = Connection("Open");
  Close();
  connection.RunCall([this] { DoOpen(); });
  // Set before the first fetch: were it still false, Close in the handler below would return at
  // once and DoClose would not run.
  FActive = true;
  FRow.assign(FFieldDefs.size(), Variant::Null());
  try {
    FEof = !connection.RunCall([this] { return DoFetch(); });
  } catch (...) {
    Close();
    throw;
  }
  // Taken from the first fetch only; Next leaves it, so a result read to its end is not taken for
  // an empty one.
  FEmpty = FEof;
  RowChanged();
}

void TDBStatementBase::Next() {
  if (!FActive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  if (FEof) return;
  TDBConnectionBase& connection = Connection("Fetch");
  FEof = !connection.RunCall([this] { return DoFetch(); });
  RowChanged();
}

void TDBStatementBase::Close() {
  if (!FActive) return;
  // The flag falls before DoClose, so a repeated Close does nothing.
  FActive = false;
  FEof = true;
  DoClose();
}

// Called by the connection when it closes, links again or is destroyed. FConnection is cleared
// last, so DoClose and DoRelease still find it; later calls to Execute or Open raise "Database not
// connected". Being noexcept, it needs hooks that do not throw, or the process ends.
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
