#pragma once
// The statement object: the one way query code runs SQL that yields rows or
// needs parameters, on any database of the system. It wraps the statement of
// its host's access kind (an SQLite statement for desktop hosts, a Firebird
// statement for InterBase hosts, an ODBC statement for ADO hosts) or, for a
// remote host, an in-memory client dataset filled by the remote data service.
//
// Statements are read forward only unless the query is made scrollable: then
// opening it reads the whole result into memory (what grids and row counts
// need). A client dataset, made for remote hosts or by LoadFromFile, takes
// precedence over the statement as "the dataset".

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ksCancelToken.h"
#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"
#include "hostdb/uSQLDialect.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBConnection.h"

class THostAccess;
class THostDataBase;
class TKsQuery;
class TQueryField;
class TQueryFuncList;

// The work of a query that depends on its host's access kind, made by the
// host's access object (uHostAccess): a driver statement for desktop,
// InterBase and ADO hosts, a client dataset filled by the service for remote ones.
class TQueryAccess {
public:
  explicit TQueryAccess(TKsQuery& query) : FQuery(query) {}
  virtual ~TQueryAccess() = default;
  TQueryAccess(const TQueryAccess&) = delete;
  TQueryAccess& operator=(const TQueryAccess&) = delete;

  virtual void SetParamValue(int index, const Variant& value) = 0;
  // True when the SQL is converted for the server as it is set.
  virtual bool ConvertsSQL() const { return false; }
  virtual void Open() = 0;
  // Opens with every row read into memory.
  virtual void OpenWithAllRows() = 0;
  virtual void Execute(bool withTransaction) = 0;
  virtual void Prepare() = 0;
  // Closes the rows; Unprepare also frees the prepared statement, Reset
  // everything held for it.
  virtual void Close() {}
  virtual void Unprepare() {}
  virtual void Reset() {}
  virtual void StartTransaction() {}
  virtual void Commit() {}
  virtual void Rollback() {}
  // The rows, when the query holds no client dataset of its own.
  virtual TDataSet& GetDataset() = 0;
  virtual bool GetActive() = 0;
  virtual bool StatementActive() const { return false; }
  virtual TDataSet* GetGridDataset() = 0;
  virtual int CountRecords() = 0;
  virtual std::string GetPlan() { return {}; }
  virtual bool GetUniDirectional() const = 0;
  virtual void SetUniDirectional(bool flag) = 0;
  virtual void PrepareCalculatedFields() = 0;
  // Prepares the calculated fields and reads every row into memory.
  virtual void OpenWithCalculatedFields() {
    PrepareCalculatedFields();
    OpenWithAllRows();
  }
  // Inserts the rows of the select with calculated fields, which it sets up
  // as it reads them.
  virtual void InsertCalculatedRows() = 0;

protected:
  std::string SQLText() const;
  // The query's client dataset, made when it has none.
  TClientDataSet& ClientDataSet();
  // Reads the source's rows into rows, at most the query's FetchRowLimit of
  // them, and notes on the query whether rows were left unread.
  void LoadRows(TClientDataSet& rows, TDataSet& source);
  void SetDataName(const std::string& dataName);

  TKsQuery& FQuery;
};

// Positional access to the parameters of the query's SQL.
class TKsParams {
public:
  explicit TKsParams(TKsQuery& query) : FQuery(query) {}
  // Sets the index-th parameter (0-based, in order of appearance in the SQL).
  // Raises "DBInterface not defined for SetParamValue" for remote hosts,
  // which take no parameters.
  void SetParamValue(int index, const Variant& value);

private:
  TKsQuery& FQuery;
};

class TKsQuery {
public:
  // A one-directional query on the host.
  explicit TKsQuery(THostDataBase& host);
  ~TKsQuery();
  TKsQuery(const TKsQuery&) = delete;
  TKsQuery& operator=(const TKsQuery&) = delete;

  // Drops every dataset held and re-targets the query at the host; the new
  // dataset has its kind's default direction (scrollable). The SQL is kept.
  void SetHost(THostDataBase& host);
  THostDataBase& Host() const { return *FHost; }
  // The host's data name, taken when the query was targeted at a remote host.
  const std::string& DataName() const { return FDataName; }
  // The dialect of the query's host, from the host's access object.
  TSQLDialect Dialect() const;
  int GetIntDBType() const;

  // The SQL lines; callers edit them directly when they build statements.
  std::vector<std::string>& GetSQL();
  // ADO and remote hosts get the text converted for the server.
  void SetSQL(const std::vector<std::string>& lines);
  // The lines joined, upper-cased outside quotes and, for SQL Server kinds,
  // with InterBase concatenation and SUBSTRING written the SQL Server way.
  std::string ConvertSQLForServer(const std::vector<std::string>& lines) const;
  TKsParams& Params() { return FParams; }

  void Open();
  // Opens with every row in memory (a statement's rows are counted, a remote
  // host's arrive that way), so they can be read more than once.
  void OpenWithAllRows();
  // Runs a statement without a result; on InterBase inside the host's
  // transaction, committed afterwards by the commit rule.
  void ExecSQL();
  // As ExecSQL, leaving the InterBase transaction to the caller.
  void ExecSQLNoTransaction();
  // Parses the statement now, so errors in its text show.
  void Prepare();
  // Frees the client dataset, closes the statement and forgets the count.
  void Close();
  // Closes and frees the prepared statement too: some engines (Firebird) keep
  // the tables a prepared statement names from being dropped.
  void Unprepare();

  // The host's transaction (InterBase only; nothing for the other kinds).
  void StartTransaction();
  void Commit();
  void Rollback();

  // The client dataset when there is one, otherwise the statement's rows.
  TDataSet& GetDataset();
  bool GetActive();
  bool Eof();
  void Next();
  bool IsEmpty();
  const TFieldDefs& GetFields();
  const Variant& FieldByName(std::string_view name);
  // Only datasets held in memory can move back; a forward-only statement
  // raises "Locate needs a scrollable dataset".
  bool Locate(std::string_view keyFields, const Variant& keyValues, unsigned options = loNone);
  // A dataset a grid can scroll; none for a remote host without rows.
  TDataSet* GetGridDataset();
  // Rows of the result; remembered until Close, a count of 0 is worked out
  // again on every call.
  int GetRecordCount();
  // The engine's plan (InterBase hosts); empty otherwise.
  std::string GetPlan();
  // Loads a client-dataset XML file (DATAPACKET) as the query's dataset.
  void LoadFromFile(const std::string& fileName);

  bool GetUniDirectional();
  void SetUniDirectional(bool flag);

  // Calculated fields: "$" calls of the select list whose placeholder columns
  // the function list fills row by row (uKsCalcColumns).
  // Adds the function of the call, making the list with the authority and the
  // host's database kind first. Raises "Function : " + call + " not found".
  void AddFunction(const std::string& callText, const std::string& authorityName, int64_t authorityId);
  bool HasFunctions() const;
  // Raises "Functionlist not assigned in TKsQuery" when there is none.
  TQueryFuncList& GetFunctionList();
  void ClearFunctions();
  // Computes the calculated fields of the dataset's current row.
  void CalcFields(TDataSet& dataSet);
  // Saves the select's columns in FieldList and turns the functions' output
  // columns into calculated fields (nothing for a remote host). Raises
  // "Function list not assigned" without functions.
  void PrepareCalculatedFields();
  // PrepareCalculatedFields and OpenWithAllRows, the select run once.
  void OpenWithCalculatedFields();
  // Runs an INSERT INTO ... SELECT whose select has calculated fields, row by row.
  void RunWithCalculatedFields();
  // The row-by-row part of it: the select's calculated fields set up and its
  // rows read (the select run once), then each inserted.
  void InsertCalculatedRows();

  // Data steps, run on the statement object of the target host.
  // Copies the rows of sourceSQL on sourceHost into targetTable: one
  // parameterised insert run per row, the columns by position or, when the
  // counts differ, the source columns named by sourceFields; at most maxRows
  // rows when above 0. On InterBase the rows are committed every 500 rows and
  // at the end; rows inserted before an error stay. A remote target hands
  // the whole copy to the data service.
  void PumpData(THostDataBase& sourceHost, const std::string& sourceSQL, const std::string& targetTable,
                const std::vector<std::string>& sourceFields, const std::vector<std::string>& targetFields,
                int maxRows);
  // Hands the request to the host system (or the data service for a remote
  // host) and waits until it reports an end, pumping messages between polls.
  // After a cancel the wait is bounded (installation setting
  // DataStepCancelWait, seconds); then the step fails as cancelled.
  void RunExternalData(const std::string& requestXML);
  // Runs a bespoke-data request: through the data service for a remote host,
  // otherwise through the process's bespoke-data object, whose datasets load
  // into the primary host.
  void RunBespokeData(const std::string& stepXML);

  std::unique_ptr<TQueryFuncList> FunctionList;
  // The columns of the select, saved by PrepareCalculatedFields.
  std::vector<std::unique_ptr<TQueryField>> FieldList;
  // The text before the select of a split insert-select, kept for the run.
  std::string InsertClause;
  // Cancel request tested by the waiting loops of the data steps.
  TCancelFlag Cancelled;
  // At most this many rows are read when a statement's rows are read into
  // memory (-1: every row); FetchLimitPassed is set when the statement had
  // more, which were left unread. A remote host's rows arrive whole.
  int FetchRowLimit = -1;
  bool FetchLimitPassed = false;

private:
  friend class TKsParams;
  friend class TQueryAccess;

  void CreateDataset(bool initialDirection);
  void FreeDatasets();
  std::string SQLText() const;
  // The per-kind work of the host's current access kind, made again when
  // the host's kind changed; none for a kind outside 0..3.
  TQueryAccess* CurrentAccess();
  // As CurrentAccess; raises "DBInterface not defined for " + operation.
  TQueryAccess& Access(const char* operation);

  THostDataBase* FHost;
  TKsParams FParams;
  std::vector<std::string> FSQL;
  std::string FDataName;
  std::unique_ptr<TClientDataSet> FClientDataSet;
  THostAccess* FAccessOwner = nullptr;
  std::unique_ptr<TQueryAccess> FAccess;
  int FRecordCount = 0;
};
