#pragma once
// The routines of hosts reached through the InterBase access kind (Firebird
// here). Each works on the host's connection, whose transaction runs read
// committed, with record versions and without waiting; the commit rule keeps
// the transaction context open after a commit on servers that can. Failures
// raise Exception with the routine's text, the statement's lines and the
// engine's message.

#include <exception>
#include <set>
#include <string>
#include <vector>

#include "foundation/ksVariants.h"
#include "platform/db/ksDBConnection.h"

// Commits the transaction: a plain commit (ending it) when the server's base
// level is below 5, otherwise a commit-retaining that keeps it open.
void IBCommit(TDBConnection& database);
// The server's base level, read once per process from the first database that
// asks; 0 means not read yet.
int IBBaseLevel(TDBConnection& database);
// Replaces the process-wide base level (0 reads it again on the next commit).
void SetIBBaseLevel(int value);

bool IBExecSQL(const std::string& sql, TDBConnection& database);
// The first field of the first row as an integer; 0 without rows or for Null.
int64_t IBGetIntegerFromSQL(const std::string& sql, TDBConnection& database);
// The first field of the first row; Null without rows.
void IBGetValueFromSQL(const std::string& sql, TDBConnection& database, Variant& value);
// Runs the query inside the transaction and rolls it back.
bool IBTestSQL(const std::string& sql, TDBConnection& database);
// Never raises: a table that cannot be opened gives false.
bool IBTableExists(const std::string& name, TDBConnection& database);
// Never raises: a missing table gives true, a table in use false (after a rollback).
bool IBDropTable(const std::string& name, TDBConnection& database);
// The waiting drop's steps, for drops that do more in the same transaction.
// A drop is tried up to IBDropAttempts times; each attempt (1 the first)
// commits what the connection has open and starts a transaction of its own:
// the first waits a moment for the table's locks (on a server the garbage
// collector lets go of a just-filled table only to a drop that waits), the
// later ones fail at once. The caller ends it with a plain commit.
constexpr int IBDropAttempts = 8;
void IBStartDropTransaction(TDBConnection& database, int attempt);
// A refusal that passes with time: the table in use, or another process's
// change of the catalogue at the same moment.
bool IBIsPassingDropRefusal(const std::exception& e);
// A pause of random length growing with the attempt.
void IBPauseBeforeDropAttempt(int attempt);
// The engine frees a dropped table's pages and forgets their list before the
// drop's transaction commits: a process killed in between leaves the table in
// the catalogue with no pages, and while it has an index every later drop of
// it fails on a damaged file. Its indexes (and the constraints that own
// them) therefore go first, committed on their own, so that a drop cut off
// later leaves a table without indexes, which the next drop removes. These
// are the statements that drop them, foreign keys first, read in the
// connection's open transaction; none for a table without indexes.
std::vector<std::string> IBDropIndexStatements(const std::string& table, TDBConnection& database);
// The engine refused the work on a damaged database file (its "database file
// appears corrupt" or an internal consistency check): no attempt passes it.
bool IBIsDamagedFileRefusal(const std::exception& e);
bool IBMakeTable(const std::string& name, const std::string& ddl, TDBConnection& database);
bool IBMakeTempTable(const std::string& name, const std::string& ddl, TDBConnection& database);
// Checks the definition by preparing the statement; nothing is created.
bool IBPrepareTable(const std::string& name, const std::string& ddl, TDBConnection& database);

bool IBGetStoredProcSource(const std::string& name, std::vector<std::string>& source, int& inputCount,
                           int& outputCount, TDBConnection& database);
bool IBGetProcedureParams(TDBConnection& database, const std::string& name,
                          std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                          std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes);

// Items of the database statistics; ibiAll asks for every line.
enum TIBDatabaseInfoItem : int {
  ibiAll = 1,
  ibiAllocation,
  ibiBackoutCount,
  ibiBaseLevel,
  ibiCurrentMemory,
  ibiDBFileName,
  ibiDBSiteName,
  ibiDBSQLDialect,
  ibiDeleteCount,
  ibiExpungeCount,
  ibiFetches,
  ibiForcedWrites,
  ibiInsertCount,
  ibiMarks,
  ibiMaxMemory,
  ibiNoReserve,
  ibiNumBuffers,
  ibiODSVersion,
  ibiFileSize,
  ibiPageSize,
  ibiPurgeCount,
  ibiReadIdxCount,
  ibiReadOnly,
  ibiReads,
  ibiReadSeqCount,
  ibiSweepInterval,
  ibiUpdateCount,
  ibiUserNames,
  ibiVersion,
  ibiWrites,
};
// The statistics lines of the database for the items asked.
void GetIBDatabaseInfo(TDBConnection& database, std::vector<std::string>& lines, const std::set<int>& items);

// The catalogue reads that the InterBase and desktop routine sets share; they
// raise the engine's error as it is.
bool ReadIBProcedureSource(TDBConnection& database, const std::string& sql, std::vector<std::string>& source,
                           int& inputCount, int& outputCount);
bool ReadIBProcedureParams(TDBConnection& database, const std::string& sql,
                           std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                           std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes);
std::string IBProcedureSourceSQL(const std::string& name);
std::string IBProcedureParamsSQL(const std::string& name);

// Another session's uncommitted change of the same row: Firebird's no-wait
// transactions refuse the write at once, and it may be tried again once the
// other session has committed.
bool IsRowWriteConflict(const std::exception& e);
