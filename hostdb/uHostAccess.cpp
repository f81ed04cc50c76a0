/*
 * Carries out what a host database is asked to do in the way its kind requires: desktop, InterBase
 * or Firebird, ADO over ODBC, or the remote data service. Two families share the work:
 * CreateHostAccess makes one object per host for connecting, catalogue, tables, blobs and
 * transactions, and that object's NewQueryAccess makes one per query for running its statement.
 * The driver kinds use a single connection held by THostAccess, which DriverConnection makes on
 * demand and replaces when a call on it was left unanswered. Query objects ask their owner for
 * that connection whenever they prepare, so they pick up a replacement by themselves. The remote
 * kind has no connection here and names the host's data in its calls to the service.
 */
#include "hostdb/uHostAccess.h"

#include <map>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uBDEFuncs.h"
#include "hostdb/uBespokeData.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uIBFuncs.h"
#include "hostdb/uKsCalcColumns.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uQueryFunc.h"
#include "hostdb/uRvnDataService.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBDriverBase.h"
#include "platform/db/ksFirebirdDriver.h"

namespace {

// A catalogue entry up to its first ";" (a procedure's group number), trimmed.
std::string CatalogueEntryName(const std::string& entry) {
  // GetOrders;1 gives GetOrders; an entry without a semicolon is only trimmed.
  const std::size_t semicolon = entry.find(';');
  return Trim(semicolon == std::string::npos ? entry : entry.substr(0, semicolon));
}

const char* BoolText(bool value) {
  return value ? "True" : "False";
}

// The line break goes between lines only, so the text does not end with one and an empty list
// gives an empty text.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

[[noreturn]] void NotDefined(const char* operation) {
  throw Exception(std::string("DBInterface not defined for ") + operation);
}

bool FieldPosition(const std::string& digits, int64_t& number) {
  return IsNumeric(digits) && TryStrToInt(digits, number);
}

// Result columns without a name are numbered by the engine: COLUMN3 is the third.
int FindNumberedColumn(const std::string& name, const TDataSet& dataSet) {
  int64_t number = 0;
  // COLUMN3 leaves 3, which is index 2 when the dataset has at least three fields and -1 when it
  // has two. Numbering starts at 1, so COLUMN0 is not found either.
  if (!FieldPosition(StringReplace(name, "COLUMN", "", rfReplaceAll), number)) return -1;
  return number >= 1 && number <= dataSet.FieldCount() ? static_cast<int>(number - 1) : -1;
}

// COUNT is the first COUNT_... field; F_2 is the second of the fields that
// the engine named COLUMN...
int FindDesktopColumn(const std::string& name, const TDataSet& dataSet) {
  const TFieldDefs& fields = dataSet.GetFieldDefs();
  const int count = dataSet.FieldCount();
  if (name == "COUNT") {
    for (int i = 0; i < count; ++i)
      if (Pos("COUNT_", fields[i].Name) > 0) return i;
    return -1;
  }
  int64_t number = 0;
  if (FieldPosition(StringReplace(name, "F_", "", rfReplaceAll), number)) {
    // With the fields ID, COLUMN1, NAME and COLUMN2, F_2 gives index 3. The count goes up only for
    // fields that pass the first test, as the second half of the condition is not evaluated for
    // the others.
    int64_t seen = 0;
    for (int i = 0; i < count; ++i)
      if (StartsText("COLUMN", fields[i].Name) && ++seen == number) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Statement side: queries run through a driver statement

class TStatementQueryAccess : public TQueryAccess {
public:
  // A query is in one of two states: its rows are read from FStatement directly, or they were
  // copied to FRows and the statement behind them was closed. The owner is held by reference and
  // must outlive the query.
  TStatementQueryAccess(TKsQuery& query, THostAccess& owner) : TQueryAccess(query), FOwner(owner) {}

  void SetParamValue(int index, const Variant& value) override {
    // Statement() has to come first: when the SQL has changed it clears FParamValues, and a value
    // recorded earlier would be lost. The recorded value is what PrepareAgain hands to a
    // replacement statement.
    Statement().SetParamValue(index, value);
    FParamValues[index] = value;
  }

  void Open() override { OpenStatement(); }
  // Counting reads the rows into memory.
  void OpenWithAllRows() override { FQuery.GetRecordCount(); }

  void Execute(bool withTransaction) override {
    (void)withTransaction;
    // Only a repeated run goes through RenewStatement, which does nothing unless a kind overrides
    // it, as the ADO one does.
    if (FRan) RenewStatement();
    FRan = true;
    Statement().Execute();
  }

  // Called for its effect: asking for the statement prepares it when the SQL is new.
  void Prepare() override { Statement(); }

  void Close() override {
    // The prepared statement and its parameter values are kept, so the query can be opened again
    // without being prepared anew.
    FRows.reset();
    if (FStatement) FStatement->Close();
  }

  void Unprepare() override {
    FStatement.reset();
    FPreparedText.clear();
    FRan = false;
    FCalcFieldsPrepared = false;
  }

  // Goes further than Unprepare, which leaves rows already in memory and the recorded parameter
  // values alone.
  void Reset() override {
    FRows.reset();
    FStatement.reset();
    FPreparedText.clear();
    FParamValues.clear();
    FRan = false;
    FCalcFieldsPrepared = false;
  }

  TDataSet& GetDataset() override {
    // Rows in memory come first, because the statement they were read from has already been
    // closed.
    if (FRows) return *FRows;
    return Statement();
  }

  bool GetActive() override { return StatementActive(); }

  bool StatementActive() const override {
    // Looks at the members directly and not through Statement(), so asking whether the query is
    // open never prepares anything.
    return FRows ? FRows->GetActive() : FStatement && FStatement->GetActive();
  }

  TDataSet* GetGridDataset() override {
    // A grid moves both ways, so a forward-only query is closed and opened again with its rows in
    // memory. The flag stays off afterwards, and later opens are scrollable too until
    // SetUniDirectional is called.
    if (FUniDirectional) {
      FQuery.Close();
      FUniDirectional = false;
    }
    if (!StatementActive()) OpenStatement();
    return &GetDataset();
  }

  // Counting needs every row: a forward-only statement is opened again with
  // its rows read into memory, standing on the first row as a fresh open does.
  int CountRecords() override {
    // Rows already in memory can be counted as they are; only a query without them is opened
    // again.
    if (!FRows) {
      const bool uniDirectional = FUniDirectional;
      FUniDirectional = false;
      try {
        OpenStatement();
      } catch (...) {
        // A failed open must not change how the query reads its rows later, so the flag goes back
        // before the error is passed on.
        FUniDirectional = uniDirectional;
        throw;
      }
      // The rows just read stay in memory either way. The flag only decides how the next open
      // reads, and only the InterBase kind leaves it scrollable.
      if (!StaysScrollableAfterCount()) FUniDirectional = uniDirectional;
    }
    return FRows ? FRows->RecordCount() : 0;
  }

  bool GetUniDirectional() const override { return FUniDirectional; }
  // These statements only ever become scrollable for a grid or a count.
  void SetUniDirectional(bool flag) override {
    (void)flag;
    FUniDirectional = true;
  }

  // The statement keeps its column definitions from one open to the next, so
  // the output columns are switched over on the statement itself; its rows
  // then carry the computed values wherever they are read or copied.
  void PrepareCalculatedFields() override {
    // Records the output columns in the query's FieldList and then marks those of the functions as
    // calculated, so that their values are worked out as rows are read.
    if (!FQuery.FunctionList) throw Exception("Function list not assigned");
    FQuery.FieldList.clear();
    // A prepared statement describes its columns. Only a column the engine
    // types from its first value (an SQLite expression, which the functions'
    // placeholder columns are) needs the statement run once before its
    // columns are known; any other select is run only when its rows are read.
    const bool untyped = HasUntypedCalcColumn(Statement());
    if (untyped) FQuery.Open();
    for (const TFieldDef& def : (untyped ? FQuery.GetDataset() : Statement()).GetFieldDefs())
      FQuery.FieldList.push_back(
          std::make_unique<TQueryField>(def.Name, def.DataType, def.Required, def.Size));
    // This opening served only to learn the column types. The rows for the caller are read by a
    // later open.
    if (untyped) FQuery.Close();
    ApplyCalcFields(Statement());
    // Tells PrepareAgain to set the calculation up again on a replacement statement.
    FCalcFieldsPrepared = true;
  }

  // Where a column of the functions is typed by its first value, the first
  // row is read before the columns are switched over, and its calculation is
  // then made as a fresh row's would be: the select runs once either way.
  void OpenWithCalculatedFields() override {
    // When all function columns have a type beforehand, preparing does not run the select, so the
    // usual two steps still run it once.
    if (!HasUntypedCalcColumn(Statement())) {
      PrepareCalculatedFields();
      FQuery.OpenWithAllRows();
      return;
    }
    FQuery.FieldList.clear();
    // A renewal may replace the statement object, so the reference below is taken only afterwards.
    if (FRan) RenewStatement();
    FRan = true;
    TDBStatement& statement = Statement();
    FRows.reset();
    statement.Open();
    for (const TFieldDef& def : statement.GetFieldDefs())
      FQuery.FieldList.push_back(
          std::make_unique<TQueryField>(def.Name, def.DataType, def.Required, def.Size));
    ApplyCalcFields(statement);
    FCalcFieldsPrepared = true;
    // The first row was fetched by Open before the hook was set, so its calculation is started by
    // hand; the hook serves the rows that follow. An empty result has no row to calculate.
    if (!statement.Eof()) statement.OnCalcFields(statement);
    // The copy is filled in a local variable and handed to FRows only when complete, so a failure
    // on the way leaves no partial rows behind.
    auto rows = std::make_unique<TClientDataSet>();
    LoadRows(*rows, statement);
    statement.Close();
    FRows = std::move(rows);
    // As a count leaves it.
    if (StaysScrollableAfterCount()) FUniDirectional = false;
  }

  // The select's rows, with the functions' values, are read as an open with
  // calculated fields reads them (the select runs once, also where a column
  // is typed by its first value), then inserted one by one.
  void InsertCalculatedRows() override {
    if (!FQuery.FunctionList) throw Exception("Function list not assigned");
    OpenWithCalculatedFields();
    // The field list was filled by the open above, so the insert gets one parameter per column of
    // the select, in the same order.
    const int columnCount = static_cast<int>(FQuery.FieldList.size());
    std::unique_ptr<TDBStatement> insert =
        FOwner.Connection().Prepare(JoinLines(InsertValuesSQL(FQuery.InsertClause, columnCount)));
    TDataSet& rows = FQuery.GetDataset();
    for (; !rows.Eof(); rows.Next()) {
      for (int i = 0; i < columnCount; ++i) {
        // Empty and null values are both bound as null, so the InsertValue overrides convert only
        // real values.
        const Variant& value = rows.FieldValue(i);
        insert->SetParamValue(i, VarIsEmptyOrNull(value)
                                     ? Variant::Null()
                                     : InsertValue(*FQuery.FieldList[static_cast<std::size_t>(i)], value));
      }
      // Called for each row so that a kind can start its transaction with the first one; an empty
      // select then starts none. AfterInsertRows follows once, when the select is closed.
      BeforeInsertRow();
      insert->Execute();
    }
    FQuery.Close();
    AfterInsertRows();
  }

protected:
  // The statement of the current SQL prepared anew, with the parameter values
  // given so far and its calculated fields.
  void PrepareAgain() {
    // The text is the one already prepared, so the recorded positions still fit its parameters.
    // The old statement is released before the new one is prepared.
    std::map<int, Variant> values = std::move(FParamValues);
    FRows.reset();
    FStatement.reset();
    FStatement = FOwner.Connection().Prepare(FPreparedText);
    for (const auto& [index, value] : values)
      FStatement->SetParamValue(index, value);
    FParamValues = std::move(values);
    if (FCalcFieldsPrepared) ApplyCalcFields(*FStatement);
  }

  // The statement of the current SQL, prepared again when the text changed,
  // or when its connection closed or was made again since (with the
  // parameter values given so far).
  TDBStatement& Statement() {
    // Compared on every use, so a change of the query's SQL needs no explicit Unprepare. Values
    // given for the old text are dropped with it, since their positions mean nothing in the new
    // one.
    const std::string text = SQLText();
    // This case comes first because it keeps the parameter values. Afterwards the text matches
    // again and the block below is skipped.
    if (FStatement && FStatement->Released() && text == FPreparedText) PrepareAgain();
    if (!FStatement || text != FPreparedText) {
      FRows.reset();
      FStatement.reset();
      // Emptied before preparing and set only after it, so a failed Prepare leaves no text that
      // looks prepared.
      FPreparedText.clear();
      FParamValues.clear();
      FCalcFieldsPrepared = false;
      FStatement = FOwner.Connection().Prepare(text);
      FPreparedText = text;
    }
    return *FStatement;
  }

  // Opens the statement and, when the query is scrollable, reads its rows into memory.
  void OpenStatement() {
    // Every open after the first run may need a fresh statement, so the renewal comes before
    // Statement() is asked for. FRan is set before the open, so a failed attempt counts as a run
    // too.
    if (FRan) RenewStatement();
    FRan = true;
    TDBStatement& statement = Statement();
    FRows.reset();
    statement.Open();
    // A forward-only query goes on reading from the open statement. Otherwise the rows are copied
    // and the statement is closed at once, which leaves no cursor open on the connection.
    if (!FUniDirectional) {
      auto rows = std::make_unique<TClientDataSet>();
      LoadRows(*rows, statement);
      statement.Close();
      FRows = std::move(rows);
    }
  }

  // True when an output column of the functions has no type before a row is read.
  bool HasUntypedCalcColumn(const TDataSet& dataSet) {
    // A column that the dataset does not list counts as untyped as well, since its type cannot be
    // told before a row is read.
    for (const std::string& name : FQuery.GetFunctionList().GetCalcFieldNames()) {
      const int index = dataSet.FindField(name);
      if (index < 0 || dataSet.GetFieldDefs()[static_cast<std::size_t>(index)].DataType == ftUnknown)
        return true;
    }
    return false;
  }

  // Marks the functions' output fields of the dataset as calculated and hooks
  // the calculation to its rows.
  void ApplyCalcFields(TDataSet& dataSet) {
    for (const std::string& name : FQuery.GetFunctionList().GetCalcFieldNames())
      dataSet.SetFieldCalculated(dataSet.FieldIndex(name));
    // The hook keeps a plain pointer to the query, so the dataset must not be read once the query
    // is gone.
    TKsQuery* query = &FQuery;
    dataSet.OnCalcFields = [query](TDataSet& rows) { query->CalcFields(rows); };
  }

  // Before a statement runs again.
  virtual void RenewStatement() {}
  // Asked after all rows were read for a count: true leaves the query scrollable for later opens,
  // false returns it to its earlier setting.
  virtual bool StaysScrollableAfterCount() const { return false; }
  // The value bound to the insert's parameter for a column of the select.
  virtual Variant InsertValue(const TQueryField& column, const Variant& value) const {
    (void)column;
    return value;
  }
  // These two hooks enclose the writing: the first runs before each insert, the second once after
  // the last row, also when there were no rows.
  virtual void BeforeInsertRow() {}
  virtual void AfterInsertRows() {}

  THostAccess& FOwner;
  std::unique_ptr<TDBStatement> FStatement;
  std::string FPreparedText;
  // Parameter values given to the statement, by position.
  std::map<int, Variant> FParamValues;
  // The statement has run at least once.
  bool FRan = false;
  // Rows of a scrollable statement, read when it opened.
  std::unique_ptr<TClientDataSet> FRows;
  bool FUniDirectional = false;
  // The current statement has its calculated fields set up.
  bool FCalcFieldsPrepared = false;
};

class TBDEQueryAccess : public TStatementQueryAccess {
public:
  using TStatementQueryAccess::TStatementQueryAccess;

  // A desktop grid reads the statement as it stands.
  TDataSet* GetGridDataset() override { return &GetDataset(); }

protected:
  // The type of the select's column decides what is bound, not the type the value happens to have:
  // a calculated 12 for a string column is bound as the text 12.
  Variant InsertValue(const TQueryField& column, const Variant& value) const override {
    switch (column.DataType) {
    case ftString:
      return Variant(VarToStr(value));
    case ftSmallint:
    case ftInteger:
      return Variant(static_cast<long long>(value.AsInteger()));
    default:
      return value;
    }
  }
};

class TIBQueryAccess : public TStatementQueryAccess {
public:
  using TStatementQueryAccess::TStatementQueryAccess;

  // Runs inside the host's transaction, committed afterwards by the commit
  // rule unless the caller keeps the transaction.
  void Execute(bool withTransaction) override {
    // Without withTransaction the caller looks after the transaction and nothing is started or
    // committed here. With it, a transaction already open is joined and then goes through IBCommit
    // as well. A statement that raises skips the commit.
    TDBConnection& database = FOwner.Connection();
    TDBStatement& statement = Statement();
    if (!withTransaction) {
      statement.Execute();
      return;
    }
    if (!database.InTransaction()) database.StartTransaction();
    statement.Execute();
    IBCommit(database);
  }

  void StartTransaction() override {
    TDBConnection& database = FOwner.Connection();
    // Earlier work is committed first. The second test is not an else branch, because IBCommit may
    // keep the transaction active and starting another would then be wrong.
    if (database.InTransaction()) IBCommit(database);
    if (!database.InTransaction()) database.StartTransaction();
  }

  void Commit() override {
    TDBConnection& database = FOwner.Connection();
    if (database.InTransaction()) IBCommit(database);
  }

  void Rollback() override {
    TDBConnection& database = FOwner.Connection();
    if (database.InTransaction()) database.Rollback();
  }

  std::string GetPlan() override { return Statement().GetPlan(); }

protected:
  bool StaysScrollableAfterCount() const override { return true; }

  Variant InsertValue(const TQueryField& column, const Variant& value) const override {
    // A date column may receive a calculated value of another type, so it is turned into a date
    // and time before it is bound.
    if (column.DataType == ftDateTime) return Variant(value.AsDateTime());
    return value;
  }

  void BeforeInsertRow() override {
    TDBConnection& database = FOwner.Connection();
    // Tested for each row, but only the first finds no transaction, so all rows of one insert
    // share it.
    if (!database.InTransaction()) database.StartTransaction();
  }

  void AfterInsertRows() override {
    TDBConnection& database = FOwner.Connection();
    // Uses the connection's own Commit and not IBCommit, so the transaction ends together with the
    // insert.
    if (database.InTransaction()) database.Commit();
  }
};

class TADOQueryAccess : public TStatementQueryAccess {
public:
  using TStatementQueryAccess::TStatementQueryAccess;

  bool ConvertsSQL() const override { return true; }
  // Here the flag is obeyed: false makes the next open copy the rows into memory, true leaves them
  // to be read from the statement.
  void SetUniDirectional(bool flag) override { FUniDirectional = flag; }

protected:
  // Some ODBC drivers (SQLite's, reading row by row) lose the first row when
  // a prepared statement runs a second time, so each run gets a fresh
  // statement with the parameter values given so far.
  void RenewStatement() override {
    // When the text has changed, Statement() prepares a new statement anyway, and the old
    // parameter values must not be carried over to it.
    if (FStatement && FPreparedText == SQLText()) PrepareAgain();
  }
};

// ---------------------------------------------------------------------------
// Statement side: a remote query holds its rows in a client dataset that the
// service fills

class TRemoteQueryAccess : public TQueryAccess {
public:
  // The data name tells the service which of its databases the query is for, and it goes along
  // with each call below.
  TRemoteQueryAccess(TKsQuery& query, const std::string& dataName) : TQueryAccess(query) {
    SetDataName(dataName);
    ClientDataSet();
  }

  // A remote query takes no parameters.
  void SetParamValue(int, const Variant&) override { NotDefined("SetParamValue"); }
  bool ConvertsSQL() const override { return true; }

  void Open() override {
    TClientDataSet& dataSet = ClientDataSet();
    // With functions the service receives the select, the authority and the text of each function
    // call, and returns rows that already hold the calculated values. Without them a plain select
    // is enough.
    if (FQuery.HasFunctions()) {
      TQueryFuncList& functions = FQuery.GetFunctionList();
      try {
        RvnDataService().GetDatasetEx(FQuery.DataName(), SQLText(), functions.AuthorityName(),
                                      functions.AuthorityId(), FQuery.GetIntDBType(), CallTexts(), dataSet);
      } catch (const std::exception& e) {
        RaiseWithMessage(std::string("Error Getting remote dataset with functions\r\n") + e.what(), e);
      }
      return;
    }
    RvnDataService().GetDataset(FQuery.DataName(), SQLText(), dataSet);
  }

  void OpenWithAllRows() override { Open(); }
  void Execute(bool) override { RvnDataService().ExecSQL(FQuery.DataName(), SQLText()); }
  // Nothing is prepared on this side; closing only drops the rows of an earlier open.
  void Prepare() override { ClientDataSet().Close(); }
  TDataSet& GetDataset() override { return ClientDataSet(); }
  bool GetActive() override { return false; }
  TDataSet* GetGridDataset() override { return nullptr; }
  // A remote query holds no rows before it opens and after it closes.
  int CountRecords() override { return 0; }
  // A client dataset moves both ways.
  bool GetUniDirectional() const override { return false; }
  void SetUniDirectional(bool) override {}
  // The service computes the calculated columns itself.
  void PrepareCalculatedFields() override {}

  // The select and the insert clause go out in one call and the service does both, so no rows are
  // passed through this program, unlike the row by row insert of the statement kinds.
  void InsertCalculatedRows() override {
    TQueryFuncList& functions = FQuery.GetFunctionList();
    try {
      RvnDataService().ExecSQLEx(FQuery.DataName(), SQLText(), FQuery.InsertClause, functions.AuthorityName(),
                                 functions.AuthorityId(), FQuery.GetIntDBType(), CallTexts());
    } catch (const std::exception& e) {
      RaiseWithMessage(std::string("Error populating remote dataset with functions\r\n") + e.what(), e);
    }
  }

private:
  // One text per function, in list order, shared by the open and the insert so that both describe
  // the calculation in the same way.
  std::vector<std::string> CallTexts() {
    std::vector<std::string> callTexts;
    TQueryFuncList& functions = FQuery.GetFunctionList();
    for (int i = 0; i < functions.GetCount(); ++i)
      callTexts.push_back(functions.GetItem(i).CallText());
    return callTexts;
  }
};

// ---------------------------------------------------------------------------
// Host side

// The kinds reached through a driver connection of their own.
class TDriverHostAccess : public THostAccess {
public:
  // The engine is fixed by the derived class and used whenever DriverConnection has to make a
  // connection, also for a replacement.
  TDriverHostAccess(THostDataBase& host, TDBEngine engine) : THostAccess(host), FEngine(engine) {}

  TDBConnection& Connection() override { return DriverConnection(FEngine); }
  // Gives what exists without making anything, so it may be null, whereas Connection() makes a
  // connection when there is none.
  TDBConnection* MadeConnection() const override { return ConnectionSlot(); }
  void Disconnect() override {
    // A reconnect still owed for a replaced connection is dropped first; otherwise the next
    // Connection() would open the link again.
    CancelReconnect();
    if (ConnectionSlot()) ConnectionSlot()->Disconnect();
  }
  bool Connected() const override {
    // A pending reconnect counts as connected, because the next use of Connection() restores the
    // link by itself.
    return ConnectionSlot() && (ConnectionSlot()->Connected() || ReconnectPending());
  }
  void ExecControlSQL(const std::string& sql) override { Connection().ExecSQL(sql); }

private:
  TDBEngine FEngine;
};

// The kinds whose host transactions group writes (InterBase and ADO).
class TTransactedHostAccess : public TDriverHostAccess {
public:
  using TDriverHostAccess::TDriverHostAccess;

  bool HasTransactions() const override { return true; }
  void BeginWriteGroup() override {
    // A refusal becomes an exception, so the writes of the group do not go ahead without a
    // transaction.
    if (!FHost.HostBeginTransaction()) throw Exception("Unable to start a transaction");
  }
  void CommitWriteGroup() override {
    if (!FHost.HostCommitTransaction()) {
      FHost.InTransaction = true; // still open: the group rolls it back
      throw Exception("Unable to commit the transaction");
    }
  }
  void RollbackWriteGroup() override { FHost.HostRollbackTransaction(); }
};

class TBDEHostAccess : public TDriverHostAccess {
public:
  // Desktop data is reached through the SQLite driver, although the kind and the names of its
  // helpers speak of BDE.
  explicit TBDEHostAccess(THostDataBase& host) : TDriverHostAccess(host, TDBEngine::SQLite) {}
  THostDBInterface Kind() const override { return dbiBDE; }
  std::string BespokeConnectionString() const override {
    // The alias is resolved with the same settings file as in Connect, so both lead to the same
    // database.
    return "Provider=SQLite;Data Source=" +
           ConnectionValue(ResolveBDEAlias(FHost.Alias, FHost.SettingsFileName));
  }

  bool Connect(const std::string& login, const std::string& password) override {
    try {
      TDBConnection& database = Connection();
      // Closed before the file is checked, so a failed check leaves the host disconnected and not
      // on its former database.
      database.Disconnect();
      // The engine would open an empty database for a file that is not
      // there or is none, and the first statement would fail on it.
      if (const TDesktopDatabaseProblem problem = DesktopDatabaseProblem(FHost); !problem.Text.empty())
        throw Exception(problem.Text);
      TDBConnectParams params;
      params.Database = ResolveBDEAlias(FHost.Alias, FHost.SettingsFileName);
      // SQLite keeps no private or network files: TempFilesDir has nothing to do here.
      params.UserName = FHost.Login.empty() ? login : FHost.Login;
      params.Password = FHost.Password.empty() ? password : FHost.Password;
      database.Connect(params);
      return true;
    } catch (const std::exception& e) {
      throw Exception(std::string("Unable to connect to BDE Host data : \r\n") + e.what());
    }
  }

  // Every desktop host here is an SQLite database, which is SQL-based.
  THostServerType ServerType() const override { return hstInterBase; }
  int FindUnnamedField(const std::string& name, const TDataSet& dataSet) const override {
    return FindDesktopColumn(name, dataSet);
  }

  bool ExecSQL(const std::string& sql) override { return BDEExecSQL(sql, Connection()); }
  int64_t GetIntegerFromSQL(const std::string& sql) override {
    return BDEGetIntegerFromSQL(sql, Connection());
  }
  Variant GetValueFromSQL(const std::string& sql) override {
    return Variant(BDEGetIntegerFromSQL(sql, Connection()));
  }
  // The statement is run.
  bool TestSQL(const std::string& sql) override { return BDEExecSQL(sql, Connection()); }
  bool TableExists(const std::string& name) override { return BDETableExists(name, Connection()); }
  bool DropTable(const std::string& name) override { return BDEExecSQL("drop table " + name, Connection()); }
  bool MakeTable(const std::string& name, const std::string& columns) override {
    return BDEMakeTable(name, columns, Connection());
  }
  bool MakeTempTable(const std::string& name, const std::string& columns) override {
    return BDEMakeTempTable(name, columns, Connection(), Dialect());
  }
  bool PrepareTable(const std::string& name, const std::string& columns) override {
    return BDEPrepareTable(name, columns, Connection(), Dialect());
  }

  // Desktop hosts have no host transactions: a group uses the connection's.
  void BeginWriteGroup() override {
    // The flag follows the connection: it is set only once the transaction has started and cleared
    // on commit only once that has succeeded.
    Connection().StartTransaction();
    FHost.InTransaction = true;
  }
  void CommitWriteGroup() override {
    Connection().Commit();
    FHost.InTransaction = false;
  }
  void RollbackWriteGroup() override {
    // Cleared before the rollback, so the host does not count as being in a transaction even if
    // the rollback raises.
    FHost.InTransaction = false;
    Connection().Rollback();
  }

  std::unique_ptr<TQueryAccess> NewQueryAccess(TKsQuery& query) override {
    return std::make_unique<TBDEQueryAccess>(query, *this);
  }

  // Procedures are listed only where the database keeps them; a failure to
  // list them leaves the list empty.
  void ReadProcedureNames(std::vector<std::string>& procedures) override {
    try {
      THostAccess::ReadProcedureNames(procedures);
    } catch (const std::exception&) {
      // Names read before the failure are dropped too, so the list is either complete or empty.
      procedures.clear();
    }
  }
  void ReadProcedureParams(const std::string& name, std::vector<std::string>& inputNames,
                           std::vector<std::string>& inputTypes, std::vector<std::string>& outputNames,
                           std::vector<std::string>& outputTypes) override {
    BDEGetProcedureParams(name, Connection(), inputNames, inputTypes, outputNames, outputTypes, Dialect());
  }
  std::vector<std::string> ReadProcedureSource(const std::string& name) override {
    std::vector<std::string> source;
    // The call also gives the numbers of inputs and outputs, which are not needed for the source
    // text.
    int inputs = 0, outputs = 0;
    BDEGetStoredProcSource(name, Connection(), source, inputs, outputs, Dialect());
    return source;
  }
  std::vector<std::string> ReadViewSource(const std::string& name) override {
    std::vector<std::string> source;
    BDEGetViewSource(name, Connection(), source, Dialect());
    return source;
  }
};

class TIBHostAccess : public TTransactedHostAccess {
public:
  explicit TIBHostAccess(THostDataBase& host) : TTransactedHostAccess(host, TDBEngine::Firebird) {}
  THostDBInterface Kind() const override { return dbiInterBase; }
  bool PumpsInTransaction() const override { return true; }
  bool HasDatabaseInfo() const override { return true; }
  // The host's credentials, else those of the last connect.
  std::string BespokeConnectionString() const override {
    std::string text = "Provider=Firebird;Data Source=" + ConnectionValue(FHost.Database);
    std::string user = FHost.Login;
    std::string password = FHost.Password;
    std::string charSet;
    // The parameters recorded by Connect fill only what the host itself leaves empty. The offsets
    // are the lengths of the prefixes, 10 for USER_NAME= and 9 for the other two, so
    // lc_ctype=WIN1252 gives WIN1252.
    for (const std::string& param : FHost.GetIBParams()) {
      if (StartsText("USER_NAME=", param) && user.empty()) user = param.substr(10);
      if (StartsText("PASSWORD=", param) && password.empty()) password = param.substr(9);
      if (StartsText("lc_ctype=", param)) charSet = param.substr(9);
    }
    // Parts without a value are left out, so the text does not contain empty settings.
    if (!user.empty()) text += ";User ID=" + ConnectionValue(user);
    if (!password.empty()) text += ";Password=" + ConnectionValue(password);
    if (!charSet.empty()) text += ";Character Set=" + ConnectionValue(charSet);
    return text;
  }

  bool Connect(const std::string& login, const std::string& password) override {
    try {
      TDBConnection& database = Connection();
      database.Disconnect();
      // Rebuilt on each connect and filled before the attempt, since BespokeConnectionString later
      // takes the user, password and character set from here.
      std::vector<std::string>& ibParams = IBParamsOf(FHost);
      ibParams.clear();
      TDBConnectParams params;
      params.Database = FHost.Database;
      // Login and password are taken as a pair from one source: the host's own when it has a
      // login, else the program-wide pair when KestrinISC4 is set, else those passed in. A host
      // login without a password is therefore sent with an empty one.
      if (!FHost.Login.empty()) {
        params.UserName = FHost.Login;
        params.Password = FHost.Password;
      } else if (QuorinParams && QuorinParams->KestrinISC4) {
        params.UserName = QuorinParams->IBLogin;
        params.Password = QuorinParams->IBPassword;
      } else {
        params.UserName = login;
        params.Password = password;
      }
      ibParams.push_back("USER_NAME=" + params.UserName);
      ibParams.push_back("PASSWORD=" + params.Password);
      // None in any letter case means that no character set is sent or recorded.
      if (!SameText(Trim(FHost.CharSet), "None")) {
        params.CharSet = FHost.CharSet;
        ibParams.push_back("lc_ctype=" + FHost.CharSet);
      }
      database.Connect(params);
      // Covers a connect that returns without an error and still leaves no connection. The empty
      // message makes the handler below supply a text of its own.
      if (!database.Connected()) throw Exception("");
      return true;
    } catch (const std::exception& e) {
      // An engine that tells no reason still leaves the user something to check.
      const std::string detail =
          *e.what() ? std::string(e.what())
                    : "The database engine did not open " + FHost.Database + " and gave no reason";
      throw Exception("Unable to connect to IB Host data : \r\n" + detail);
    }
  }

  THostServerType ServerType() const override { return hstInterBase; }
  bool ReleasesDeadSessionLocks() const override { return true; }
  bool ServerChecksCredentials() const override {
    // With a login stored at the host the server would check that one and learn nothing about the
    // user's. A database that is not a server address has no server to do the checking.
    return FHost.Login.empty() && IsFirebirdServerAddress(FHost.Database);
  }
  // VALUE and the like are keywords of Firebird, whose schemas name such columns in quotes.
  std::string KeywordColumn(const std::string& name) const override { return "\"" + name + "\""; }
  int FindUnnamedField(const std::string& name, const TDataSet& dataSet) const override {
    return FindNumberedColumn(name, dataSet);
  }

  bool ExecSQL(const std::string& sql) override { return IBExecSQL(sql, Connection()); }
  int64_t GetIntegerFromSQL(const std::string& sql) override {
    return IBGetIntegerFromSQL(sql, Connection());
  }
  Variant GetValueFromSQL(const std::string& sql) override {
    // Starts as null, which is what the caller gets when the helper sets no value.
    Variant value = Variant::Null();
    IBGetValueFromSQL(sql, Connection(), value);
    return value;
  }
  bool TestSQL(const std::string& sql) override { return IBTestSQL(sql, Connection()); }
  bool TableExists(const std::string& name) override { return IBTableExists(name, Connection()); }
  bool DropTable(const std::string& name) override { return IBDropTable(name, Connection()); }
  bool MakeTable(const std::string& name, const std::string& columns) override {
    return IBMakeTable(name, columns, Connection());
  }
  bool MakeTempTable(const std::string& name, const std::string& columns) override {
    return IBMakeTempTable(name, columns, Connection());
  }
  bool PrepareTable(const std::string& name, const std::string& columns) override {
    return IBPrepareTable(name, columns, Connection());
  }

  // A commit-retaining keeps the transaction active: it is started only when it is not.
  bool BeginTransaction() override {
    TDBConnection& database = Connection();
    // Work still open is committed here, so it cannot be undone by a rollback of the transaction
    // that begins now.
    if (database.InTransaction()) IBCommit(database);
    if (!database.InTransaction()) database.StartTransaction();
    return true;
  }
  bool CommitTransaction() override {
    // Having no active transaction counts as success, both here and in the rollback.
    TDBConnection& database = Connection();
    if (database.InTransaction()) IBCommit(database);
    return true;
  }
  bool RollbackTransaction() override {
    TDBConnection& database = Connection();
    if (database.InTransaction()) database.Rollback();
    return true;
  }

  std::vector<std::string> TempTableListSQL() override {
    return {"select rdb$relation_name", "from rdb$relations",
            "where rdb$relations.rdb$relation_name like 'KSTT%'"};
  }
  void DropTableNow(const std::string& name) override {
    TDBConnection& database = Connection();
    // The drop gets a transaction of its own so that it takes effect at once. Work open until now
    // is committed first and stays committed even if the drop fails.
    if (database.InTransaction()) database.Commit();
    database.StartTransaction();
    try {
      database.ExecSQL("DROP TABLE " + name);
      database.Commit();
    } catch (...) {
      // Only the drop is undone, and the error goes on to the caller. The test is needed because a
      // failed commit may have left no transaction.
      if (database.InTransaction()) database.Rollback();
      throw;
    }
  }

  std::unique_ptr<TQueryAccess> NewQueryAccess(TKsQuery& query) override {
    return std::make_unique<TIBQueryAccess>(query, *this);
  }

  void ReadRelationNames(std::vector<std::string>& tables, std::vector<std::string>& views) override {
    auto query =
        Connection().OpenQuery(JoinLines({"SELECT RDB$RELATION_NAME, RDB$VIEW_SOURCE, RDB$VIEW_BLR",
                                          "FROM RDB$RELATIONS", "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"}));
    for (; !query->Eof(); query->Next()) {
      const std::string name = Trim(VarToStr(query->FieldValue(0)));
      // Either sign makes a view: a source text or a compiled definition. The second catches views
      // whose source text is missing. Names are trimmed because the system tables may pad them
      // with blanks.
      const bool view = !Trim(VarToStr(query->FieldValue(1))).empty() || !query->FieldValue(2).IsNull();
      (view ? views : tables).push_back(name);
    }
  }
  // A failure is reported (code 59) and ends the reading.
  void ReadProcedureNames(std::vector<std::string>& procedures) override {
    try {
      auto query = Connection().OpenQuery(
          JoinLines({"select rdb$procedure_name, rdb$procedure_source", "from rdb$procedures",
                     "where coalesce(rdb$system_flag, 0) = 0", "order by rdb$procedure_name"}));
      for (; !query->Eof(); query->Next())
        procedures.push_back(Trim(VarToStr(query->FieldValue(0))));
    } catch (const std::exception& e) {
      HostReportError(std::string("Error retrieving table names\r\n") + e.what(), ecTableNames);
    }
  }
  void ReadProcedureParams(const std::string& name, std::vector<std::string>& inputNames,
                           std::vector<std::string>& inputTypes, std::vector<std::string>& outputNames,
                           std::vector<std::string>& outputTypes) override {
    IBGetProcedureParams(Connection(), name, inputNames, inputTypes, outputNames, outputTypes);
  }
  std::vector<std::string> ReadProcedureSource(const std::string& name) override {
    std::vector<std::string> source;
    int inputs = 0, outputs = 0;
    IBGetStoredProcSource(name, source, inputs, outputs, Connection());
    return source;
  }
};

// Blob operations and script texts shared by the kinds that reach SQL Server
// (ADO and the remote data service).
class TADOHostAccess : public TTransactedHostAccess {
public:
  explicit TADOHostAccess(THostDataBase& host) : TTransactedHostAccess(host, TDBEngine::ODBC) {}
  THostDBInterface Kind() const override { return dbiADO; }
  std::string BespokeConnectionString() const override { return FHost.ConnectionString; }

  // The given login and password are not used: the connection string holds them.
  bool Connect(const std::string&, const std::string&) override {
    try {
      TDBConnection& connection = Connection();
      connection.Disconnect();
      TDBConnectParams params;
      // The host keeps an ADO connection string while the driver speaks ODBC, so it is translated
      // on each connect.
      params.Database = ADOConnectionStringToODBC(FHost.ConnectionString);
      connection.Connect(params);
      // Sent after the connect because it applies to the session. An error it raises is passed on
      // as a failed connect.
      if (Dialect().SetsBritishLanguage()) FHost.HostExecSQL("SET LANGUAGE 'British'");
      return true;
    } catch (const std::exception& e) {
      throw Exception(std::string("Unable to connect to ADO Host data : \r\n") + e.what());
    }
  }

  THostServerType ServerType() const override { return hstSQLServer; }
  double SQLServerVersion() override {
    try {
      // The first match in the order 6.5, 7.0, 8.0, 9.0 decides. A text with none of these gives
      // 0, and so does a server that refuses the query, so 0 means that the version is not known.
      auto query = Connection().Prepare("select @@version");
      query->Open();
      double version = 0;
      if (!query->Eof()) {
        const std::string text = VarToStr(query->FieldValue(0));
        if (text.find("6.5") != std::string::npos)
          version = 6.5;
        else if (text.find("7.0") != std::string::npos)
          version = 7;
        else if (text.find("8.0") != std::string::npos)
          version = 8;
        else if (text.find("9.0") != std::string::npos)
          version = 9;
      }
      query->Close();
      return version;
    } catch (const std::exception&) {
      return 0;
    }
  }
  std::string CatalogName() override { return GetConnectionValue(FHost.ConnectionString, "Initial Catalog"); }
  // ODBC can lead to several kinds of server, so this is asked of the connection and not taken
  // from ServerType, which is the same for all ADO hosts.
  TODBCServerKind ServerKind() override { return ODBCServerKind(Connection()); }
  bool ReleasesDeadSessionLocks() const override { return Dialect().IsSQLServer(); }
  // With a timeout of 0 SQL Server reports an error at once when it meets a lock. The setting
  // stays in force for the session, not just for the next statement.
  void RefuseLockWaits() override { Connection().ExecSQL("SET LOCK_TIMEOUT 0"); }
  int FindUnnamedField(const std::string& name, const TDataSet& dataSet) const override {
    return FindNumberedColumn(name, dataSet);
  }

  bool ExecSQL(const std::string& sql) override { return ADOExecSQL(sql, Connection()); }
  int64_t GetIntegerFromSQL(const std::string& sql) override {
    return ADOGetIntegerFromSQL(sql, Connection());
  }
  Variant GetValueFromSQL(const std::string& sql) override {
    Variant value = Variant::Null();
    ADOGetValueFromSQL(sql, Connection(), value);
    return value;
  }
  bool TestSQL(const std::string& sql) override { return ADOTestSQL(sql, Connection()); }
  bool TableExists(const std::string& name) override { return ADOTableExists(name, Connection()); }
  bool DropTable(const std::string& name) override { return ADODropTable(name, Connection()); }
  bool MakeTable(const std::string& name, const std::string& columns) override {
    return ADOMakeTable(name, columns, Connection());
  }
  bool MakeTempTable(const std::string& name, const std::string& columns) override {
    return ADOMakeTempTable(name, columns, Connection());
  }
  bool PrepareTable(const std::string& name, const std::string& columns) override {
    return ADOPrepareTable(name, columns, Connection());
  }

  // SQL Server and SQLite take transaction statements in the connection's
  // automatic-commit mode; other ODBC drivers (psqlODBC) commit each
  // statement on their own there, so their transactions go through the driver.
  bool BeginTransaction() override {
    // Begin, commit and rollback make the same test, so a transaction is ended by the route that
    // started it.
    if (TransactionsAsStatements()) return FHost.HostExecSQL("BEGIN TRANSACTION");
    Connection().StartTransaction();
    return true;
  }
  bool CommitTransaction() override {
    if (TransactionsAsStatements()) return FHost.HostExecSQL("COMMIT TRANSACTION");
    Connection().Commit();
    return true;
  }
  bool RollbackTransaction() override {
    if (TransactionsAsStatements()) return FHost.HostExecSQL("ROLLBACK TRANSACTION");
    Connection().Rollback();
    return true;
  }

  // The kinds that answer true override all six blob methods below; for the others the base
  // versions raise.
  bool HasBlobs() const override { return true; }
  void ReadTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                    const std::string& blobColumn, std::string& text) override {
    ADOReadTextBlob(table, keyColumn, keyValue, blobColumn, Connection(), text);
  }
  bool ReadTextBlobToFile(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                          const std::string& blobColumn, const std::string& fileName) override {
    return ADOReadTextBlobToFile(table, keyColumn, keyValue, blobColumn, fileName, Connection());
  }
  bool ReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                            const std::string& keyValue, const std::string& blobColumn,
                            const std::string& fileName) override {
    return ADOReadBinaryBlobToFile(table, keyColumn, keyValue, blobColumn, fileName, Connection());
  }
  bool WriteTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                     const std::string& blobColumn, const std::string& text) override {
    return ADOWriteTextBlob(table, keyColumn, keyValue, blobColumn, text, Connection());
  }
  bool WriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                             const std::string& keyValue, const std::string& blobColumn,
                             const std::string& fileName) override {
    return ADOWriteTextBlobFromFile(table, keyColumn, keyValue, blobColumn, fileName, Connection());
  }
  bool WriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                               const std::string& keyValue, const std::string& blobColumn,
                               const std::string& fileName) override {
    return ADOWriteBinaryBlobFromFile(table, keyColumn, keyValue, blobColumn, fileName, Connection());
  }

  // SQL Server batch separators and line comments, whatever the database kind.
  std::string StatementTerminator() const override { return "\r\nGO"; }
  std::string CommentStart() const override { return "\r\n-- "; }
  std::string CommentEnd() const override { return "\r\n"; }

  // Each server's own catalogue: only SQL Server has sysobjects. The tables
  // of the connection's own schema, where the program's tables are made.
  std::vector<std::string> TempTableListSQL() override {
    // PostgreSQL stores unquoted names in lower case, so a table made as KSTT1 is listed as kstt1
    // and is compared in upper case. For SQL Server a version of 7 selects by xtype, while 6.5, or
    // 0 for an unknown version, selects by type.
    switch (ServerKind()) {
    case TODBCServerKind::SQLServer:
      return {"select name", "from sysobjects", "where name like 'KSTT%'",
              FHost.GetSQLServerVersion() > 6.5 ? "and sysobjects.xtype = 'U'" : "and sysobjects.type = 'U'"};
    case TODBCServerKind::PostgreSQL:
      return {"select table_name", "from information_schema.tables",
              "where table_schema = current_schema() and table_type = 'BASE TABLE'",
              "and upper(table_name) like 'KSTT%'"};
    case TODBCServerKind::SQLite:
      return {"select name", "from sqlite_master", "where type = 'table' and upper(name) like 'KSTT%'"};
    case TODBCServerKind::Other:
      break;
    }
    // An empty list means that there is no statement to run for this server.
    return {};
  }

  std::unique_ptr<TQueryAccess> NewQueryAccess(TKsQuery& query) override {
    return std::make_unique<TADOQueryAccess>(query, *this);
  }

  void ReadProcedureParams(const std::string& name, std::vector<std::string>& inputNames,
                           std::vector<std::string>& inputTypes, std::vector<std::string>& outputNames,
                           std::vector<std::string>& outputTypes) override {
    ADOGetProcedureParams(Connection(), name, inputNames, inputTypes, outputNames, outputTypes);
  }
  std::vector<std::string> ReadProcedureSource(const std::string& name) override {
    std::vector<std::string> source;
    int inputs = 0, outputs = 0;
    ADOGetStoredProcText(name, source, inputs, outputs, Connection());
    return source;
  }

private:
  // Decides for all three transaction methods above whether SQL text or the driver's own calls are
  // used.
  bool TransactionsAsStatements() {
    const TODBCServerKind kind = ServerKind();
    return kind == TODBCServerKind::SQLServer || kind == TODBCServerKind::SQLite;
  }
};

// Every call passes the host's data name first.
class TRemoteHostAccess : public THostAccess {
public:
  using THostAccess::THostAccess;
  THostDBInterface Kind() const override { return dbiRemote; }
  bool RunsOnDataService() const override { return true; }

  // Only a missing service raises; a failed language step gives false.
  bool Connect(const std::string&, const std::string&) override {
    KestrinLog().Log("Doing remote login to", lmGeneral, llTrace, FHost.RemoteURL);
    bool result = RvnDataService().Connect(FHost.RemoteURL);
    KestrinLog().Log("Remote login result", lmGeneral, llTrace, BoolText(result));
    // Tried only once the service has accepted the connection, as the statement itself travels
    // through it.
    if (result && Dialect().SetsBritishLanguage()) {
      KestrinLog().Log("Setting SQL Server language to British, Remote Dataname:", lmGeneral, llTrace,
                       FHost.DataName);
      try {
        FHost.HostExecSQL("SET LANGUAGE 'British'");
      } catch (const std::exception& e) {
        KestrinLog().Log("Error SQL Server language to British", lmGeneral, llError, e.what());
        // The link to the service is not closed here, so Connected() may still answer true
        // although the login counts as failed.
        result = false;
      }
      KestrinLog().Log("Set SQL Server language to British", lmGeneral, llTrace);
    }
    return result;
  }
  // Asks about the service as a whole, not about this host's data, so the answer is the same for
  // every remote host.
  bool Connected() const override { return RvnDataServiceConnected(); }

  // The dataset comes back already filled, while the base version returns a prepared statement
  // that has not been opened.
  std::unique_ptr<TDataSet> OpenDataset(const std::string& sql) override {
    auto dataSet = std::make_unique<TClientDataSet>();
    RvnDataService().GetDataset(FHost.DataName, sql, *dataSet);
    return dataSet;
  }

  THostServerType ServerType() const override {
    // The service can stand before different databases, so the type follows the SQL dialect; one
    // that is neither InterBase nor SQL Server is unknown.
    const TSQLDialect dialect = Dialect();
    return dialect.IsInterBase() ? hstInterBase : dialect.IsSQLServer() ? hstSQLServer : hstUnknown;
  }
  std::string CatalogName() override {
    std::string name;
    RvnDataService().GetMSCatalogName(FHost.DataName, name);
    return name;
  }

  bool ExecSQL(const std::string& sql) override { return RvnDataService().ExecSQL(FHost.DataName, sql); }
  int64_t GetIntegerFromSQL(const std::string& sql) override {
    return RvnDataService().GetIntegerFromSQL(FHost.DataName, sql);
  }
  Variant GetValueFromSQL(const std::string& sql) override {
    // Starts as null so that a call which sets nothing still gives the caller a defined value.
    Variant value = Variant::Null();
    RvnDataService().GetValueFromSQL(FHost.DataName, sql, value);
    return value;
  }
  bool TestSQL(const std::string& sql) override { return RvnDataService().TestSQL(FHost.DataName, sql); }
  bool TableExists(const std::string& name) override {
    return RvnDataService().TableExists(FHost.DataName, name);
  }
  bool DropTable(const std::string& name) override {
    return RvnDataService().ExecSQL(FHost.DataName, "drop table " + name);
  }
  bool MakeTable(const std::string& name, const std::string& columns) override {
    return RvnDataService().MakeTable(FHost.DataName, name, columns);
  }
  // Made by the same service call as an ordinary table.
  bool MakeTempTable(const std::string& name, const std::string& columns) override {
    return RvnDataService().MakeTable(FHost.DataName, name, columns);
  }
  bool PrepareTable(const std::string& name, const std::string& columns) override {
    return RvnDataService().PrepareTable(FHost.DataName, name, columns);
  }

  bool HasBlobs() const override { return true; }
  void ReadTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                    const std::string& blobColumn, std::string& text) override {
    RvnDataService().ReadTextBlob(FHost.DataName, table, keyColumn, keyValue, blobColumn, text);
  }
  bool ReadTextBlobToFile(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                          const std::string& blobColumn, const std::string& fileName) override {
    return RvnDataService().ReadTextBlobToFile(FHost.DataName, table, keyColumn, keyValue, blobColumn,
                                               fileName);
  }
  bool ReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                            const std::string& keyValue, const std::string& blobColumn,
                            const std::string& fileName) override {
    return RvnDataService().ReadBinaryBlobToFile(FHost.DataName, table, keyColumn, keyValue, blobColumn,
                                                 fileName);
  }
  bool WriteTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                     const std::string& blobColumn, const std::string& text) override {
    return RvnDataService().WriteTextBlob(FHost.DataName, table, keyColumn, keyValue, blobColumn, text);
  }
  bool WriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                             const std::string& keyValue, const std::string& blobColumn,
                             const std::string& fileName) override {
    return RvnDataService().WriteTextBlobFromFile(FHost.DataName, table, keyColumn, keyValue, blobColumn,
                                                  fileName);
  }
  bool WriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                               const std::string& keyValue, const std::string& blobColumn,
                               const std::string& fileName) override {
    return RvnDataService().WriteBinaryBlobFromFile(FHost.DataName, table, keyColumn, keyValue, blobColumn,
                                                    fileName);
  }

  std::string StatementTerminator() const override { return "\r\nGO"; }
  std::string CommentStart() const override { return "\r\n-- "; }
  std::string CommentEnd() const override { return "\r\n"; }

  std::unique_ptr<TQueryAccess> NewQueryAccess(TKsQuery& query) override {
    return std::make_unique<TRemoteQueryAccess>(query, FHost.DataName);
  }

  // The service's catalogue lists; an entry may carry more after a ";".
  void ReadRelationNames(std::vector<std::string>& tables, std::vector<std::string>& views) override {
    std::vector<std::string> names;
    RvnDataService().GetTableNames(FHost.DataName, names);
    for (const std::string& name : names)
      tables.push_back(CatalogueEntryName(name));
    // The same list serves both calls, so it is emptied between them to keep table names from
    // being listed as views.
    names.clear();
    RvnDataService().GetViewNames(FHost.DataName, names);
    for (const std::string& name : names)
      views.push_back(CatalogueEntryName(name));
  }
  void ReadProcedureNames(std::vector<std::string>& procedures) override {
    std::vector<std::string> names;
    RvnDataService().GetProcedureNames(FHost.DataName, names);
    for (const std::string& name : names)
      procedures.push_back(CatalogueEntryName(name));
  }
  // The columns of an empty result: no rows cross the service.
  TFieldDefs DescribeRelation(const std::string& relationName) override {
    auto rows = OpenDataset("SELECT * FROM " + QuoteName(relationName) + " WHERE 1 = 0");
    return rows->GetFieldDefs();
  }
  // The service gives no parameter lists: a remote procedure has no fields.
  void ReadProcedureParams(const std::string&, std::vector<std::string>& inputNames,
                           std::vector<std::string>& inputTypes, std::vector<std::string>& outputNames,
                           std::vector<std::string>& outputTypes) override {
    // Emptied in case the caller passes lists that are already filled. TVexaStoredProc then ends
    // with HasFields false and an open but empty field list.
    inputNames.clear();
    inputTypes.clear();
    outputNames.clear();
    outputTypes.clear();
  }
  std::vector<std::string> ReadProcedureSource(const std::string& name) override {
    // The service sends the source as one text, while callers expect a list of lines as from the
    // other kinds.
    std::string text;
    RvnDataService().GetStoredProcText(FHost.DataName, name, text);
    return SplitLines(text);
  }
  std::vector<TIndexDef> ReadIndexDefs(const std::string&) override { return {}; }
  // At most 20 rows of the relation.
  std::unique_ptr<TDataSet> OpenRelationData(const std::string& relationName) override {
    // Only a sample is fetched, because these rows are copied whole into memory; the base version
    // reads from an open statement instead.
    auto result = std::make_unique<TClientDataSet>();
    RvnDataService().GetLimitedDataset(FHost.DataName, QuoteName(relationName), *result, RemoteDataRows);
    return result;
  }

private:
  static constexpr int RemoteDataRows = 20;

  // Stands in for the driver's QuoteIdentifier, which needs a connection. A quote inside the name
  // is doubled: My"Table becomes "My""Table".
  static std::string QuoteName(const std::string& name) {
    return "\"" + ReplaceAll(name, "\"", "\"\"") + "\"";
  }
};

} // namespace

// ---------------------------------------------------------------------------
// THostAccess

THostAccess::~THostAccess() {
  // The thread stuck in the left call may still write to it.
  if (FConnection && FirebirdConnectionLeft(*FConnection)) (void)FConnection.release();
}

std::string THostAccess::BespokeConnectionString() const {
  throw Exception("A remote host has no connection of its own to load bespoke data into");
}

// Kinds with a driver override this. Base methods below that call it work for those kinds only, so
// a kind without a connection has to override each one it supports.
TDBConnection& THostAccess::Connection() {
  throw Exception("DBInterface not defined for a statement");
}

std::unique_ptr<TDataSet> THostAccess::OpenDataset(const std::string& sql) {
  // Prepared but not opened: the caller opens it, and may set parameters before that.
  return Connection().Prepare(sql);
}

// Names are added to what the lists already hold, so callers pass empty ones.
void THostAccess::ReadRelationNames(std::vector<std::string>& tables, std::vector<std::string>& views) {
  TDBConnection& connection = Connection();
  for (const std::string& name : connection.GetTableNames())
    tables.push_back(CatalogueEntryName(name));
  for (const std::string& name : connection.GetViewNames())
    views.push_back(CatalogueEntryName(name));
}

void THostAccess::ReadProcedureNames(std::vector<std::string>& procedures) {
  for (const std::string& name : Connection().GetProcedureNames())
    procedures.push_back(CatalogueEntryName(name));
}

TFieldDefs THostAccess::DescribeRelation(const std::string& relationName) {
  return Connection().DescribeRelation(relationName);
}

void THostAccess::ReadProcedureParams(const std::string& name, std::vector<std::string>& inputNames,
                                      std::vector<std::string>& inputTypes,
                                      std::vector<std::string>& outputNames,
                                      std::vector<std::string>& outputTypes) {
  // Emptied first so that names and types stay in step: position i of a name list and of its type
  // list describe the same parameter. An input A and an output B end up as one entry in each pair
  // of lists.
  inputNames.clear();
  inputTypes.clear();
  outputNames.clear();
  outputTypes.clear();
  for (const TProcedureParam& param : Connection().GetProcedureParams(name)) {
    (param.Output ? outputNames : inputNames).push_back(param.Name);
    (param.Output ? outputTypes : inputTypes).push_back(param.TypeName);
  }
}

std::vector<std::string> THostAccess::ReadProcedureSource(const std::string& name) {
  std::string source;
  // A procedure whose source the connection cannot give yields an empty list, not an error.
  if (!Connection().GetProcedureSource(name, source)) return {};
  return SplitLines(source);
}

std::vector<std::string> THostAccess::ReadViewSource(const std::string&) {
  return {};
}

std::vector<TIndexDef> THostAccess::ReadIndexDefs(const std::string& relationName) {
  return Connection().GetIndexes(relationName);
}

std::unique_ptr<TDataSet> THostAccess::OpenRelationData(const std::string& relationName) {
  TDBConnection& connection = Connection();
  // The name is quoted by the connection, in the way of its own engine, so that names with blanks
  // or keywords can be opened too.
  auto statement = connection.Prepare("SELECT * FROM " + connection.QuoteIdentifier(relationName), false);
  // Unlike OpenDataset, this hands back rows that are ready to be read.
  statement->Open();
  return statement;
}

// Kinds without a numbering rule of their own find nothing; -1 is also what the other versions
// return for a miss.
int THostAccess::FindUnnamedField(const std::string&, const TDataSet&) const {
  return -1;
}

// The transaction methods raise here, so a kind without host transactions fails loudly and does
// not seem to have begun one.
bool THostAccess::BeginTransaction() {
  throw EAssertionFailed("Host DB Interface not Interbase or ADO");
}

bool THostAccess::CommitTransaction() {
  throw EAssertionFailed("Host DB Interface is not Interbase or ADO");
}

bool THostAccess::RollbackTransaction() {
  throw EAssertionFailed("Host DB Interface not Interbase or ADO");
}

void THostAccess::ReadTextBlob(const std::string&, const std::string&, const std::string&, const std::string&,
                               std::string&) {
  throw EAssertionFailed("Host DB Interface is not ADOor remote");
}

bool THostAccess::ReadTextBlobToFile(const std::string&, const std::string&, const std::string&,
                                     const std::string&, const std::string&) {
  throw EAssertionFailed("Host DB Interface is not ADO or remote");
}

bool THostAccess::ReadBinaryBlobToFile(const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&) {
  throw EAssertionFailed("Host DB Interface is not ADO or remote");
}

bool THostAccess::WriteTextBlob(const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&) {
  throw EAssertionFailed("Host DB Interface is not ADO or Remote");
}

bool THostAccess::WriteTextBlobFromFile(const std::string&, const std::string&, const std::string&,
                                        const std::string&, const std::string&) {
  throw EAssertionFailed("Host DB Interface is not ADO or Remote");
}

bool THostAccess::WriteBinaryBlobFromFile(const std::string&, const std::string&, const std::string&,
                                          const std::string&, const std::string&) {
  throw EAssertionFailed("Host DB Interface is not ADO or remote");
}

void THostAccess::DropTableNow(const std::string& name) {
  // Runs without a transaction of its own. The InterBase kind overrides this, because there the
  // drop has to be committed to take effect.
  Connection().ExecSQL("DROP TABLE " + name);
}

TDBConnection& THostAccess::DriverConnection(TDBEngine engine) {
  // The work of a thread whose call was left goes on without a connection:
  // the session's work went on without it.
  if (FirebirdCallLeftOnThisThread())
    throw EDatabaseError("The work was left waiting for a database server that does not answer", 0, "08006");
  // Leaves a new, unconnected connection behind and, when the old one was connected, the
  // parameters with which the step below connects it.
  if (FConnection && FirebirdConnectionLeft(*FConnection)) ReplaceLeftConnection(engine);
  // Made on first use. It is not connected by this: connecting is left to Connect or to a pending
  // reconnect.
  if (!FConnection) FConnection = FHost.NewConnection(engine);
  if (FReconnect) {
    // As after a lost link: each new work tries again while the server is away.
    FConnection->Connect(*FReconnect);
    // Reached only when the connect has succeeded. If it raises, the parameters stay and the next
    // call tries again.
    FReconnect.reset();
  }
  return *FConnection;
}

void THostAccess::ReplaceLeftConnection(TDBEngine engine) {
  // The parameters are copied while the old connection is still at hand. One that was not
  // connected, or that does not derive from TDBConnectionBase, is replaced without a reconnect.
  const auto* left = dynamic_cast<const TDBConnectionBase*>(FConnection.get());
  if (left && FConnection->Connected()) FReconnect = std::make_unique<TDBConnectParams>(left->Params());
  KestrinLog().Log(
      "A database connection whose call was left unanswered is left to it; a new one is made for "
      "the next work",
      lmGeneral, llWarning, FHost.Database);
  // Never freed: the left call may return and write to it at any time.
  (void)FConnection.release();
  // Query objects notice the change through Released() on their statements and prepare them again
  // on this connection.
  FConnection = FHost.NewConnection(engine);
}

// Hands out the host's own list and not a copy, so that TIBHostAccess::Connect can rewrite what
// its BespokeConnectionString reads later.
std::vector<std::string>& THostAccess::IBParamsOf(THostDataBase& host) {
  return host.FIBParams;
}

// An unknown kind raises, so the result is never null. The new object refers to the host, which
// must outlive it.
std::unique_ptr<THostAccess> CreateHostAccess(THostDataBase& host, int kind) {
  switch (kind) {
  case dbiBDE:
    return std::make_unique<TBDEHostAccess>(host);
  case dbiInterBase:
    return std::make_unique<TIBHostAccess>(host);
  case dbiADO:
    return std::make_unique<TADOHostAccess>(host);
  case dbiRemote:
    return std::make_unique<TRemoteHostAccess>(host);
  default:
    throw EAssertionFailed("Host DB Interface unknown");
  }
}

// Gives the answer of FindUnnamedField for a caller that has only the number of the kind and no
// host object. The two must be changed together; remote and unknown kinds find nothing, as in the
// base class.
int FindUnnamedFieldOfKind(int kind, const std::string& name, const TDataSet& dataSet) {
  switch (kind) {
  case dbiBDE:
    return FindDesktopColumn(name, dataSet);
  case dbiInterBase:
  case dbiADO:
    return FindNumberedColumn(name, dataSet);
  default:
    return -1;
  }
}
