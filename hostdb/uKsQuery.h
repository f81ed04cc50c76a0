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

#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBConnection.h"

class THostDataBase;
class TKsQuery;
class TQueryField;
class TQueryFuncList;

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
  // Runs an INSERT INTO ... SELECT whose select has calculated fields, row by row.
  void RunWithCalculatedFields();

  // Data steps that wait on the host system or on a bespoke-data object.
  // This build has neither: each raises its step's error with the reason.
  void RunExternalData(const std::string& requestXML);
  void RunBespokeData(const std::string& stepXML);

  std::unique_ptr<TQueryFuncList> FunctionList;
  // The columns of the select, saved by PrepareCalculatedFields.
  std::vector<std::unique_ptr<TQueryField>> FieldList;
  // The text before the select of a split insert-select, kept for the run.
  std::string InsertClause;
  // Cancel request tested by the waiting loops of the data steps.
  bool Cancelled = false;

private:
  friend class TKsParams;

  void CreateDataset(bool initialDirection);
  void FreeDatasets();
  int Kind(const char* operation) const;
  std::string SQLText() const;
  // The statement of the current SQL, prepared again when the text changed.
  TDBStatement& Statement();
  TDBConnection& Connection();
  // Opens the statement and, when the query is scrollable, reads its rows into memory.
  void OpenStatement();
  void Execute(bool withTransaction);
  bool StatementActive() const;
  void RenewODBCStatement();
  // Marks the functions' output fields of the dataset as calculated and hooks
  // the calculation to its rows.
  void ApplyCalcFields(TDataSet& dataSet);

  THostDataBase* FHost;
  TKsParams FParams;
  std::vector<std::string> FSQL;
  std::string FDataName;
  std::unique_ptr<TDBStatement> FStatement;
  std::string FPreparedText;
  // Parameter values given to the statement, by position.
  std::map<int, Variant> FParamValues;
  // The statement has run at least once.
  bool FRan = false;
  // Rows of a scrollable statement, read when it opened.
  std::unique_ptr<TClientDataSet> FRows;
  std::unique_ptr<TClientDataSet> FClientDataSet;
  bool FUniDirectional = false;
  int FRecordCount = 0;
  // The current statement has its calculated fields set up.
  bool FCalcFieldsPrepared = false;
};
