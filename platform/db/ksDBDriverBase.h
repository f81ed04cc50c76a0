#pragma once
// The work every driver shares: connection state checks, the transaction
// state, the list of live statements (released when the connection closes),
// parameter storage and the open / fetch / close sequence of a statement.
// Each engine's classes supply only the calls into its C library.

#include <mutex>
#include <utility>

#include "foundation/ksCancelToken.h"
#include "platform/db/ksDBConnection.h"

// What the message of a lost connection says of the next work: the
// connection is made again for it. A program that ends after its work leaves
// it out.
inline constexpr const char* LinkRemadeNote = "; it is made again for the next work";

class TDBStatementBase;

// A test build's watch over database calls: called with the call's name
// ("ExecSQL", "Open", "Fetch", "GetTableNames"...) before every call a
// connection or statement of the drivers makes, on the calling thread. Tests
// set it to find database work on the window thread; the program never sets
// it. nullptr removes it.
using TDBCallTap = void (*)(const char* call);
void SetDBCallTap(TDBCallTap tap);

class TDBConnectionBase : public TDBConnection {
public:
  ~TDBConnectionBase() override;

  void Connect(const TDBConnectParams& params) override;
  void Disconnect() override;
  bool Connected() const override { return FConnected; }
  void CheckLink() override;

  void StartTransaction() override;
  void StartReadOnlyTransaction() override;
  void Commit() override;
  void CommitRetaining() override;
  void Rollback() override;
  bool InTransaction() const override { return FInTransaction; }

  int64_t ExecSQL(const std::string& sql) override;
  int64_t ExecScript(const std::string& sql) override;
  std::unique_ptr<TDBStatement> Prepare(const std::string& sql, bool paramCheck = true) override;

  // Default catalogue answers for engines that keep no such objects.
  std::vector<std::string> GetProcedureNames() override { return {}; }
  std::vector<TProcedureParam> GetProcedureParams(const std::string&) override { return {}; }
  bool GetProcedureSource(const std::string&, std::string&) override { return false; }

  const TDBConnectParams& Params() const { return FParams; }
  // Raises "Database not connected" unless connected; tells the test tap of
  // the call (every call of the drivers checks the connection first).
  void CheckConnected(const char* call = "Call") const;

  // Runs one engine call of the work running on this thread (prepare, open,
  // execute, fetch): while it runs, a cancel of the work's token (the job's
  // Stop, a quit) stops it through Cancel, so every statement of a job can
  // be stopped, whoever made it. Calls outside a job's scope run as before.
  // A call outside any work's scope, on an engine that does not watch its
  // calls, goes straight to the engine: the row path of a fetch pays for
  // nothing it does not use.
  template <typename TWork> auto RunCall(TWork work) -> decltype(work()) {
    TCancelToken* const token = CurrentCancelToken();
    if (!token && !FWatchesCalls) return WatchLink(work);
    const TCallWatch watch(*this, token);
    return WatchLink(work);
  }
  // Around every call of RunCall, on the calling thread, for an engine that
  // watches its calls (WatchEveryCall).
  virtual void CallStarts() noexcept {}
  virtual void CallEnds() noexcept {}

  // Runs an engine call; when it fails because the link to a database server
  // broke (the server stopped, the network went), the connection is marked
  // lost and the failure is raised again naming the server. A lost connection
  // is made again, with the same settings, at its next statement or
  // transaction, so work started after the server is back succeeds; what the
  // broken link held (its transaction, prepared statements) is gone.
  template <typename TWork> auto WatchLink(TWork work) -> decltype(work()) {
    try {
      return work();
    } catch (const EDatabaseError& e) {
      if (!IsLinkFailure(e)) throw;
      LinkLost(e);
    }
  }
  bool LinkIsLost() const { return FLinkLost; }
  // "<engine> server <address>, database <name>" for a database on a server;
  // empty for a local file. Never holds a password.
  virtual std::string ServerText() const { return {}; }

  // The metadata guard (see TDBConnection::SetMetadataGuard); every driver
  // keeps it here and asks it through CheckMetadataChange.
  bool SetMetadataGuard(TMetadataGuard guard) override;
  bool MetadataGuarded() const { return static_cast<bool>(FMetadataGuard); }
  // False when a guard refuses the change (a guard that raises refuses).
  bool GuardAllows(const TMetadataRequest& request) const noexcept;
  // Raises the refusal (MetadataRefusalText, SQLSTATE 42000) unless the guard allows the change.
  void CheckMetadataChange(const TMetadataRequest& request) const;
  [[noreturn]] static void RefuseMetadataChange();

  // Statements register themselves for the connection's life.
  void AddStatement(TDBStatementBase* statement);
  void RemoveStatement(TDBStatementBase* statement);

protected:
  virtual void DoConnect() = 0;
  // Frees the engine's connection; never throws.
  virtual void DoDisconnect() noexcept = 0;
  virtual void DoStartTransaction() = 0;
  virtual void DoStartReadOnlyTransaction() { DoStartTransaction(); }
  virtual void DoCommit(bool retaining) = 0;
  virtual void DoRollback() = 0;
  // One round trip to the server that does nothing; engines without a
  // server do nothing.
  virtual void DoPing() {}
  virtual int64_t DoExecSQL(const std::string& sql) = 0;
  // Engines that take several statements in one text run them all here.
  virtual int64_t DoExecScript(const std::string& sql) { return DoExecSQL(sql); }
  virtual std::unique_ptr<TDBStatementBase> DoPrepare(const std::string& sql, bool paramCheck) = 0;
  // The guard was set or cleared; a connected engine applies it now.
  virtual void MetadataGuardChanged() {}
  // The engine keeps its own watch over every call (CallStarts, CallEnds).
  void WatchEveryCall() { FWatchesCalls = true; }
  // Ends the transaction state after the engine ended it by itself.
  void SetInTransaction(bool value) { FInTransaction = value; }
  // The failure tells of a broken link to the server (SQLSTATE class 08).
  virtual bool IsLinkFailure(const EDatabaseError& error) const;
  // What a lost link is told as when the driver closed it because the
  // server did not answer ("The <engine> server <address> does not
  // answer"); empty for a link the server or the network broke. Asked once
  // per loss.
  virtual std::string TakeSilenceText() { return {}; }

private:
  // Registers the connection's cancel with the token of the work running on
  // this thread for the watch's life.
  class TCallWatch {
  public:
    TCallWatch(TDBConnectionBase& connection, TCancelToken* token);
    ~TCallWatch();
    TCallWatch(const TCallWatch&) = delete;
    TCallWatch& operator=(const TCallWatch&) = delete;

  private:
    TDBConnectionBase& FConnection;
    TCancelToken* FToken;
    int FId = 0;
  };

  [[noreturn]] void LinkLost(const EDatabaseError& error);
  // The engine's connect; a refusal names the server.
  void ConnectEngine();
  // Makes a lost connection again (before new work).
  void Relink();
  // Raises the loss again (work of the broken link cannot be committed).
  void CheckNotLost() const;

  TDBConnectParams FParams;
  bool FConnected = false;
  bool FInTransaction = false;
  bool FLinkLost = false;
  bool FWatchesCalls = false;
  // The driver closed the link: the server did not answer.
  bool FLostSilent = false;
  std::string FLostMessage;
  std::vector<TDBStatementBase*> FStatements;
  TMetadataGuard FMetadataGuard;
};

class TDBStatementBase : public TDBStatement {
public:
  TDBStatementBase(TDBConnectionBase& connection, const std::string& sql, bool paramCheck);
  ~TDBStatementBase() override;

  const std::string& GetSQL() const override { return FSQL; }
  int ParamCount() const override { return static_cast<int>(FParamNames.size()); }
  const std::vector<std::string>& ParamNames() const override { return FParamNames; }
  void SetParamValue(int index, const Variant& value) override;
  void SetParam(std::string_view name, const Variant& value) override;

  int64_t Execute() override;
  void Open() override;
  void Close() override;
  std::string GetPlan() override { return {}; }
  bool Released() const override { return FConnection == nullptr; }

  bool GetActive() const override { return FActive; }
  bool Eof() const override { return FEof; }
  void Next() override;
  bool IsEmpty() const override { return FActive && FEmpty; }

  // Frees the engine's handles (the connection is closing); never throws.
  void Release() noexcept;

protected:
  const Variant& GetDataValue(int index) const override { return FRow[index]; }
  Variant* TakeableDataValue(int index) override { return &FRow[index]; }
  // The statement's connection, connected; call names the call for the test tap.
  TDBConnectionBase& Connection(const char* call = "Call") const;

  virtual int64_t DoExecute() = 0;
  virtual void DoOpen() = 0;
  // Reads the next row into FRow; false at the end.
  virtual bool DoFetch() = 0;
  virtual void DoClose() noexcept = 0;
  virtual void DoRelease() noexcept = 0;

  // A column's value made ready to take a text: the text block the column
  // held before a Null is taken back, so texts are refilled, not allocated.
  Variant& TextValue(int index) {
    Variant& value = FRow[static_cast<std::size_t>(index)];
    const TVarKind kind = value.Kind();
    if (kind != TVarKind::String && kind != TVarKind::Bytes &&
        static_cast<std::size_t>(index) < FSpare.size())
      std::swap(value, FSpare[static_cast<std::size_t>(index)]);
    return value;
  }
  // A Null in the column; a text block it held is kept for the next text.
  void SetNullValue(int index) {
    Variant& value = FRow[static_cast<std::size_t>(index)];
    const TVarKind kind = value.Kind();
    if (kind == TVarKind::String || kind == TVarKind::Bytes) {
      if (FSpare.size() < FRow.size()) FSpare.resize(FRow.size());
      std::swap(value, FSpare[static_cast<std::size_t>(index)]);
    }
    value = Variant::Null();
  }

  // The text sent to the engine (markers as "?").
  std::string FEngineSQL;
  std::vector<Variant> FParamValues;
  std::vector<Variant> FRow;
  // Per column, a text block kept while the column reads Null.
  std::vector<Variant> FSpare;

private:
  TDBConnectionBase* FConnection;
  std::string FSQL;
  std::vector<std::string> FParamNames;
  bool FActive = false;
  bool FEof = true;
  bool FEmpty = true;
};
