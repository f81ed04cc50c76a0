#pragma once
// The access kinds of a host database, one class per kind behind one
// interface: the connection, the operations THostDataBase forwards
// (statements, scalar reads, table housekeeping, transactions, blobs, script
// texts, datasets) and the statement side that a TKsQuery runs through.
//
// - TBDEHostAccess: desktop databases, here SQLite files (uBDEFuncs).
// - TIBHostAccess: InterBase databases, here Firebird (uIBFuncs).
// - TADOHostAccess: ODBC connection strings (uADOFuncs).
// - TRemoteHostAccess: the remote data service (uRvnDataService).
//
// CreateHostAccess is the one place that chooses a class by the access kind;
// every other layer asks the host's access object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ksVariants.h"
#include "hostdb/uADOFuncs.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDialect.h"
#include "platform/db/ksDBConnection.h"

class TKsQuery;
class TQueryAccess;

class THostAccess {
public:
  explicit THostAccess(THostDataBase& host) : FHost(host) {}
  virtual ~THostAccess();
  THostAccess(const THostAccess&) = delete;
  THostAccess& operator=(const THostAccess&) = delete;

  virtual THostDBInterface Kind() const = 0;
  THostDataBase& Host() const { return FHost; }
  // The SQL dialect of the host's database, from its IntDBType setting.
  TSQLDialect Dialect() const { return TSQLDialect(FHost.IntDBType); }

  // Connects with the host's settings; raises the kind's "Unable to connect"
  // text (the remote kind only when its service is missing).
  virtual bool Connect(const std::string& login, const std::string& password) = 0;
  virtual void Disconnect() {}
  virtual bool Connected() const = 0;
  // The driver connection, made on first use and kept until the host is
  // freed; raises "DBInterface not defined for a statement" for the remote kind.
  virtual TDBConnection& Connection();
  // The driver connection when it has been made; none for the remote kind.
  virtual TDBConnection* MadeConnection() const { return nullptr; }
  // An unopened dataset of the SQL (filled at once for a remote host).
  virtual std::unique_ptr<TDataSet> OpenDataset(const std::string& sql);

  // What the server is; the host caches the answers.
  virtual THostServerType ServerType() const = 0;
  virtual double SQLServerVersion() { return 1.0; }
  // The catalogue that SQL Server names prefix; empty where there is none.
  virtual std::string CatalogName() { return {}; }
  virtual TODBCServerKind ServerKind() { return TODBCServerKind::Other; }
  // True when connecting made a server check the credentials given.
  virtual bool ServerChecksCredentials() const { return false; }
  // True when the server releases the locks of a session that died (the
  // session register relies on it).
  virtual bool ReleasesDeadSessionLocks() const { return false; }
  // Makes a locked row refuse at once on this connection instead of waiting.
  virtual void RefuseLockWaits() {}
  // The kind's requests (external data, bespoke data, pumps) go to the remote
  // data service under the host's data name instead of this process.
  virtual bool RunsOnDataService() const { return false; }
  // The engine reports the database's own statistics (the database
  // information window).
  virtual bool HasDatabaseInfo() const { return false; }
  // A data pump into this host runs inside a host transaction.
  virtual bool PumpsInTransaction() const { return false; }
  // The ADO-style connection string that a bespoke data load opens on its
  // own thread; raises for a kind that has no connection of its own.
  virtual std::string BespokeConnectionString() const;
  // A column whose name is a keyword of the engine, as its schema spells it.
  virtual std::string KeywordColumn(const std::string& name) const { return name; }
  // A result column the engine named itself (COLUMN3, F_2, COUNT); -1 when
  // the kind has no such names.
  virtual int FindUnnamedField(const std::string& name, const TDataSet& dataSet) const;

  // Operations of the kind's routine set; errors pass unchanged.
  virtual bool ExecSQL(const std::string& sql) = 0;
  virtual int64_t GetIntegerFromSQL(const std::string& sql) = 0;
  virtual Variant GetValueFromSQL(const std::string& sql) = 0;
  virtual bool TestSQL(const std::string& sql) = 0;
  virtual bool TableExists(const std::string& name) = 0;
  virtual bool DropTable(const std::string& name) = 0;
  // The column lists come already rewritten for the database kind.
  virtual bool MakeTable(const std::string& name, const std::string& columns) = 0;
  virtual bool MakeTempTable(const std::string& name, const std::string& columns) = 0;
  virtual bool PrepareTable(const std::string& name, const std::string& columns) = 0;

  // Host transactions: only the kinds that have them (InterBase, ADO).
  virtual bool HasTransactions() const { return false; }
  virtual bool BeginTransaction();
  virtual bool CommitTransaction();
  virtual bool RollbackTransaction();

  // Blobs of one row: only the kinds that have them (ADO, remote).
  virtual bool HasBlobs() const { return false; }
  virtual void ReadTextBlob(const std::string& table, const std::string& keyColumn,
                            const std::string& keyValue, const std::string& blobColumn, std::string& text);
  virtual bool ReadTextBlobToFile(const std::string& table, const std::string& keyColumn,
                                  const std::string& keyValue, const std::string& blobColumn,
                                  const std::string& fileName);
  virtual bool ReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                                    const std::string& keyValue, const std::string& blobColumn,
                                    const std::string& fileName);
  virtual bool WriteTextBlob(const std::string& table, const std::string& keyColumn,
                             const std::string& keyValue, const std::string& blobColumn,
                             const std::string& text);
  virtual bool WriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                                     const std::string& keyValue, const std::string& blobColumn,
                                     const std::string& fileName);
  virtual bool WriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                       const std::string& keyValue, const std::string& blobColumn,
                                       const std::string& fileName);

  // Texts of a script written for this host.
  virtual std::string StatementTerminator() const { return ";"; }
  virtual std::string CommentStart() const { return "/* "; }
  virtual std::string CommentEnd() const { return "*/"; }

  // A group of writes of its own (TDBTransactionScope): begin, keep, undo,
  // and transaction-control statements sent straight to the connection.
  virtual void BeginWriteGroup() {}
  virtual void CommitWriteGroup() {}
  virtual void RollbackWriteGroup() {}
  virtual void ExecControlSQL(const std::string& sql) { (void)sql; }

  // Temporary tables left on the host: the SQL that lists them from the
  // host's own catalogue (empty when the kind keeps none to look for, or its
  // server has no catalogue the program knows) and a drop that commits at
  // once. Asked of a connected host only.
  virtual std::vector<std::string> TempTableListSQL() { return {}; }
  virtual void DropTableNow(const std::string& name);

  // The statement side of a query on this kind.
  virtual std::unique_ptr<TQueryAccess> NewQueryAccess(TKsQuery& query) = 0;

  // --- The data dictionary's catalogue (names as the catalogue spells them)
  // The user's tables and views, no system tables; raises the engine's error.
  virtual void ReadRelationNames(std::vector<std::string>& tables, std::vector<std::string>& views);
  // The user's stored procedures. A kind that cannot list them gives none
  // (desktop), or reports the failure with code 59 and gives those read
  // (InterBase); the others raise.
  virtual void ReadProcedureNames(std::vector<std::string>& procedures);
  // The columns of a table or view, found without reading its rows.
  virtual TFieldDefs DescribeRelation(const std::string& relationName);
  // The parameters of a stored procedure, inputs and outputs apart.
  virtual void ReadProcedureParams(const std::string& name, std::vector<std::string>& inputNames,
                                   std::vector<std::string>& inputTypes,
                                   std::vector<std::string>& outputNames,
                                   std::vector<std::string>& outputTypes);
  virtual std::vector<std::string> ReadProcedureSource(const std::string& name);
  // The definition of a view where the kind keeps one for the dictionary (desktop); else none.
  virtual std::vector<std::string> ReadViewSource(const std::string& name);
  virtual std::vector<TIndexDef> ReadIndexDefs(const std::string& relationName);
  // The rows of a table or view, opened for viewing.
  virtual std::unique_ptr<TDataSet> OpenRelationData(const std::string& relationName);

protected:
  // The connection of the engine, made through the host's connection factory.
  TDBConnection& DriverConnection(TDBEngine engine);
  TDBConnection* ConnectionSlot() const { return FConnection.get(); }
  std::vector<std::string>& IBParamsOf(THostDataBase& host);

  THostDataBase& FHost;

  // A replacement of a left connection still to be connected.
  bool ReconnectPending() const { return FReconnect != nullptr; }
  void CancelReconnect() { FReconnect.reset(); }

private:
  // A connection whose call was left to its thread (FirebirdConnectionLeft)
  // is left to that thread, never freed, and a new one takes its place.
  void ReplaceLeftConnection(TDBEngine engine);

  std::unique_ptr<TDBConnection> FConnection;
  // The settings the replacement is still to be connected with (it could
  // not be yet: the server does not answer); empty when none is.
  std::unique_ptr<TDBConnectParams> FReconnect;
};

// The access object of the kind; raises "Host DB Interface unknown" for a
// kind outside 0..3.
std::unique_ptr<THostAccess> CreateHostAccess(THostDataBase& host, int kind);
// The result column named by the engine (see FindUnnamedField) for a host of that kind.
int FindUnnamedFieldOfKind(int kind, const std::string& name, const TDataSet& dataSet);
