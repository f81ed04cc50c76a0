#pragma once
// The database interface every engine driver offers: a connection with
// transactions, statements, catalogue calls and cancel; a statement is a
// forward-only dataset over its result.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/ksDataSet.h"

enum class TDBEngine { SQLite, Firebird, ODBC };

struct TDBConnectParams {
  // SQLite: the database file. Firebird: a file path (embedded engine) or
  // "host[/port]:path". ODBC: a connection string ("Driver={...};...").
  std::string Database;
  std::string UserName;
  std::string Password;
  // Firebird connection character set; empty means UTF8.
  std::string CharSet;
  // The code page of text kept without a character set (Firebird NONE).
  std::string LegacyCodePage = "WINDOWS-1252";
  // Seconds a Firebird server is given to answer a connect (0: the client's
  // own default); see ksFirebirdDriver.h.
  int ServerConnectTimeout = 15;
  // SQLite: the file is only looked at: opened read-only, and its write-ahead
  // log is never checkpointed, so that the file keeps its bytes.
  bool InspectOnly = false;
};

// One parameter of a stored procedure.
struct TProcedureParam {
  std::string Name;
  bool Output = false;
  // The engine's type name, with the length in brackets for character types: "VARCHAR (10)".
  std::string TypeName;
};

struct TIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
  bool Unique = false;
  bool Primary = false;
};

// What the engine tells about the database and its use. Counters the engine
// does not keep stay 0; per-table counters are keyed by table name.
struct TDatabaseInfo {
  std::string Version;
  std::string FileName;
  std::string SiteName;
  int64_t BaseLevel = 0;
  int64_t OdsMajor = 0;
  int64_t OdsMinor = 0;
  int64_t PageSize = 0;
  int64_t PagesAllocated = 0;
  int64_t Dialect = 0;
  int64_t Buffers = 0;
  int64_t SweepInterval = 0;
  int64_t CurrentMemory = 0;
  int64_t MaxMemory = 0;
  int64_t Reads = 0;
  int64_t Writes = 0;
  int64_t Fetches = 0;
  int64_t Marks = 0;
  bool ForcedWrites = false;
  bool NoReserve = false;
  bool ReadOnly = false;
  std::vector<std::string> AttachedUsers;
  // "BACKOUTS", "DELETES", "EXPUNGES", "INSERTS", "PURGES", "INDEX READS",
  // "SEQUENTIAL READS", "UPDATES" -> table -> count.
  std::map<std::string, std::map<std::string, int64_t>> TableCounters;
};

// A change of the database's schema that a statement is about to make, as
// the engine or the statement's text names it. Table is the table the object
// belongs to: the table itself for a table, the table of an index or a
// trigger, the table an ALTER changes (which can take a column or the
// table's name away); empty where there is none or the engine does not say.
// Other stands for every change the driver cannot name more closely (ATTACH,
// a writing PRAGMA, VACUUM, a procedure, a grant of other objects, several
// statements in one text).
enum class TSchemaAction { Create, Drop, Alter, Grant, Other };
enum class TSchemaObject { Table, View, Index, Trigger, Other };
struct TMetadataRequest {
  TMetadataRequest(TSchemaAction action, TSchemaObject object, std::string name = {}, std::string table = {},
                   std::string schema = {})
      : Action(action), Object(object), Name(std::move(name)), Table(std::move(table)),
        Schema(std::move(schema)) {}
  TSchemaAction Action;
  TSchemaObject Object;
  std::string Name;
  std::string Table;
  // The database of the connection that holds the object, where the engine
  // says (SQLite: "main", "temp" or an attached database's name); else empty.
  std::string Schema;
};
// True when the statement may make the change.
using TMetadataGuard = std::function<bool(const TMetadataRequest& request)>;
// The text of a guard's refusal, the same as the program's own check of a
// statement's text gives.
inline constexpr const char* MetadataRefusalText = "You do not have permission to alter metadata";

class TDBStatement : public TDataSet {
public:
  // The text as written, with ":name" parameters.
  virtual const std::string& GetSQL() const = 0;
  // Parameters in order of appearance; a name written twice counts twice.
  virtual int ParamCount() const = 0;
  virtual const std::vector<std::string>& ParamNames() const = 0;
  virtual void SetParamValue(int index, const Variant& value) = 0;
  // Sets every marker of that name; raises "Parameter '<name>' not found".
  virtual void SetParam(std::string_view name, const Variant& value) = 0;

  // Runs a statement without a result; the count of rows it changed (-1 when
  // the engine does not say).
  virtual int64_t Execute() = 0;
  // Runs the statement and stands on its first row.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // The engine's access plan (Firebird); empty where the engine has none.
  virtual std::string GetPlan() = 0;
  // True once its connection closed, was made again after a lost link, or
  // went: the engine's handles are freed and the statement cannot run; a
  // holder prepares its text again.
  virtual bool Released() const { return false; }
};

class TDBConnection {
public:
  virtual ~TDBConnection() = default;

  virtual TDBEngine Engine() const = 0;
  virtual void Connect(const TDBConnectParams& params) = 0;
  // Closes the connection; statements made on it stay valid objects but can
  // no longer run.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  // Before new work: a link to a database server that broke since the last
  // work (the server stopped and came back) is found and made again now, so
  // that the work does not fail on it first. A server that does not answer
  // the look within its bound, or that is still away, raises its failure,
  // naming the server, so that the work is told at once; the link is made
  // again for the work after.
  virtual void CheckLink() {}

  // Outside an explicit transaction each statement commits on its own.
  virtual void StartTransaction() = 0;
  // A transaction in which the engine refuses every change (Firebird's
  // read-only transactions, SQLite's query-only mode, PostgreSQL's read-only
  // transactions); other servers start a plain one, which the caller rolls back.
  virtual void StartReadOnlyTransaction() { StartTransaction(); }
  virtual void Commit() = 0;
  // Commits and keeps the transaction (and its open results) going.
  virtual void CommitRetaining() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  // Transactions started from now on wait up to this many seconds for a lock
  // another holds before they fail (0: they fail at once, the default).
  // Engines without lock waits ignore it.
  virtual void SetLockTimeout(int /*seconds*/) {}

  // Runs one statement that needs no parameters (the text is sent
  // unchanged); the count of rows it changed. SQLite, whose interface would
  // run every statement of a text, refuses a text holding a further
  // statement before anything runs.
  virtual int64_t ExecSQL(const std::string& sql) = 0;
  // Runs every statement of a script written by the program, in turn; the
  // count of rows changed by the last one. Engines that take one statement
  // per call run the text as ExecSQL does.
  virtual int64_t ExecScript(const std::string& sql) { return ExecSQL(sql); }
  // Prepares a statement; the engine parses it here, so errors in the text
  // show now. With paramCheck, ":name" markers become parameters.
  virtual std::unique_ptr<TDBStatement> Prepare(const std::string& sql, bool paramCheck = true) = 0;
  // Prepares and opens a query.
  std::unique_ptr<TDBStatement> OpenQuery(const std::string& sql) {
    auto statement = Prepare(sql);
    statement->Open();
    return statement;
  }

  // The columns of a table or view, without reading rows; the name is
  // written into the SQL as given.
  virtual TFieldDefs DescribeTable(const std::string& tableName) = 0;
  // The name as a delimited identifier of the engine's SQL, so names with
  // blanks, reserved words or letters in either case work: double quotes,
  // each quote inside doubled.
  virtual std::string QuoteIdentifier(const std::string& name) const;
  // The columns of a table or view named exactly as the catalogue lists it,
  // without reading rows.
  virtual TFieldDefs DescribeRelation(const std::string& catalogueName) {
    return DescribeTable(QuoteIdentifier(catalogueName));
  }
  virtual std::vector<std::string> GetTableNames() = 0;
  virtual std::vector<std::string> GetViewNames() = 0;
  virtual std::vector<std::string> GetProcedureNames() = 0;
  virtual std::vector<TProcedureParam> GetProcedureParams(const std::string& procedureName) = 0;
  // False when the engine keeps no source or there is no such object.
  virtual bool GetProcedureSource(const std::string& procedureName, std::string& source) = 0;
  virtual bool GetViewSource(const std::string& viewName, std::string& source) = 0;
  virtual std::vector<TIndexDef> GetIndexes(const std::string& tableName) = 0;
  virtual TDatabaseInfo GetDatabaseInfo() = 0;

  // From now on (across reconnects) a statement that would change the
  // schema in a way the guard refuses fails before it runs, with
  // MetadataRefusalText: SQLite asks the guard about each change its
  // authorizer reports and refuses a writing statement the authorizer cannot
  // see (VACUUM); Firebird asks about every statement whose type is DDL;
  // ODBC asks about every text that is not one statement of data, or that
  // names a change anywhere (a server may take several statements without a
  // ";" between them). A text holding a Unicode blank outside its literals
  // and comments, which the engines do not read as a blank, is refused too.
  // An empty guard lets every statement run. False when the engine cannot
  // be guarded.
  virtual bool SetMetadataGuard(TMetadataGuard guard) { return !guard; }

  // Stops the call running on this connection; safe from another thread.
  // The call fails with the engine's own message.
  virtual void Cancel() = 0;
  // Forgets a cancel that came as a call was ending and that the engine
  // keeps for the connection's next call (Firebird does); called between
  // calls, once no further cancel is sent.
  virtual void ClearCancel() {}
};

// A new, unconnected connection of the engine.
std::unique_ptr<TDBConnection> CreateDBConnection(TDBEngine engine);
