#include "hostdb/uIBFuncs.h"

#include <atomic>
#include <random>

#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostDBUtils.h"

namespace {

std::atomic<int> BaseLevelCache{0};

[[noreturn]] void RaiseWith(const std::string& prefix, const std::string& sql, const std::exception& e) {
  throw Exception(prefix + "\r\n" + SQLLinesText(sql) + "\r\n" + e.what());
}

// Makes the transaction active; after a commit-retaining it still is.
void StartIfInactive(TDBConnection& database) {
  if (!database.InTransaction()) database.StartTransaction();
}

std::string CreateTableSQL(const std::string& name, const std::string& ddl) {
  return "CREATE TABLE " + name + "\r\n(" + ddl + ")";
}

// Making a table meets every other connection's table being made at the same
// moment: a run's temporary tables and populations wait longer for their turn.
constexpr int MakeTableAttempts = 20;
constexpr int DropLockWaitSeconds = 1;

// Growing pauses, each of a random length up to twice its step, so that
// connections refused at the same moment do not all come back together and
// collide again.
void PauseBeforeAttempt(int attempt) {
  thread_local std::minstd_rand random(std::random_device{}());
  Pause(static_cast<int>(std::uniform_int_distribution<int>(0, 50 * attempt)(random)));
}

void RollbackQuietly(TDBConnection& database) {
  try {
    if (database.InTransaction()) database.Rollback();
  } catch (const std::exception&) {
  }
}

// The catalogue condition of a table of this name that the engine committed
// without its record format.
std::string WithoutFormatCondition(const std::string& name) {
  return " from RDB$RELATIONS where RDB$RELATION_NAME = " + QuoteSQLStringOrNull(UpperCase(name)) +
         " and RDB$FORMAT is null and RDB$VIEW_BLR is null";
}

// After a commit that failed on another connection's metadata change at the
// same moment, the engine (Firebird 3) can commit the retried CREATE TABLE of
// the same name without its record format: the catalogue lists its columns,
// yet every statement naming one fails with "Column unknown", for every
// connection. Such a table is dropped (committed) so that it can be made
// again.
void DropIfWithoutFormat(const std::string& name, TDBConnection& database, std::string& sql) {
  sql = "select count(*)" + WithoutFormatCondition(name);
  if (FirstIntegerOf(sql, database) == 0) return;
  sql = "drop table " + name;
  database.ExecSQL(sql);
  IBCommit(database);
  StartIfInactive(database);
}

// The name a table's catalogue rows hold: a name written without quotes is
// stored upper-cased.
std::string StoredTableName(const std::string& table) {
  const bool quoted = table.size() > 1 && table.front() == '"' && table.back() == '"';
  if (!quoted) return UpperCase(table);
  return ReplaceAll(table.substr(1, table.size() - 2), "\"\"", "\"");
}

// Whether a table just made can be used: it has its record format, and a
// select of every column the catalogue lists for it compiles. A process
// killed while it committed a CREATE TABLE leaves the data pages the engine
// had recorded for the new table's relation id (RDB$PAGES rows, written
// outside the transaction) while the relation and the next id are rolled
// back; the next CREATE TABLE is given the same id, and the engine takes it
// for a relation without columns: every statement naming one fails with
// "Column unknown". Dropping such a table clears the stale pages, and the
// table made again gets a new id.
bool TableUsable(const std::string& name, TDBConnection& database, std::string& sql) {
  sql = "select count(*)" + WithoutFormatCondition(name);
  if (FirstIntegerOf(sql, database) != 0) return false;
  std::string columns;
  {
    sql = "select TRIM(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = :name "
          "order by RDB$FIELD_POSITION";
    auto query = database.Prepare(sql);
    query->SetParam("name", StoredTableName(name));
    for (query->Open(); !query->Eof(); query->Next())
      columns +=
          (columns.empty() ? "\"" : ", \"") + ReplaceAll(VarToStr(query->FieldValue(0)), "\"", "\"\"") + "\"";
    query->Close();
  }
  if (columns.empty()) return true;
  sql = "SELECT " + columns + " FROM " + name;
  try {
    database.Prepare(sql, false);
  } catch (const std::exception& e) {
    if (LowerCase(e.what()).find("column unknown") == std::string::npos) throw;
    return false;
  }
  return true;
}

// Both make routines: create and grant inside a transaction of their own,
// then commit; a conflict with another process's metadata change undoes both
// and tries again. A table made unusable (see TableUsable) is dropped and
// made again.
bool MakeTable(const std::string& name, const std::string& ddl, TDBConnection& database,
               const std::string& errorPrefix) {
  std::string sql;
  for (int attempt = 1;; ++attempt) {
    sql = CreateTableSQL(name, ddl);
    try {
      if (database.InTransaction()) IBCommit(database);
      StartIfInactive(database);
      if (attempt > 1) DropIfWithoutFormat(name, database, sql);
      sql = CreateTableSQL(name, ddl);
      database.ExecSQL(sql);
      sql = "GRANT ALL ON " + name + " TO PUBLIC";
      database.ExecSQL(sql);
      IBCommit(database);
      if (TableUsable(name, database, sql)) return true;
      if (attempt >= MakeTableAttempts)
        throw Exception("The table " + name + " was made without its record format");
      sql = "drop table " + name;
      database.ExecSQL(sql);
      IBCommit(database);
      PauseBeforeAttempt(attempt);
    } catch (const std::exception& e) {
      // Metadata changes of several processes meet on the engine's system
      // tables: with no-wait transactions the later one fails at once and may
      // try again.
      if (attempt >= MakeTableAttempts || !IsRowWriteConflict(e)) RaiseWith(errorPrefix, sql, e);
      RollbackQuietly(database);
      PauseBeforeAttempt(attempt);
    }
  }
}

std::string RightTrimmed(const Variant& value) {
  return TrimRight(VarToStr(value));
}

} // namespace

int IBBaseLevel(TDBConnection& database) {
  int level = BaseLevelCache.load();
  if (level == 0) {
    level = static_cast<int>(database.GetDatabaseInfo().BaseLevel);
    BaseLevelCache.store(level);
  }
  return level;
}

void SetIBBaseLevel(int value) {
  BaseLevelCache.store(value);
}

void IBCommit(TDBConnection& database) {
  if (IBBaseLevel(database) < 5)
    database.Commit();
  else
    database.CommitRetaining();
}

bool IBExecSQL(const std::string& sql, TDBConnection& database) {
  try {
    if (database.InTransaction()) IBCommit(database);
    StartIfInactive(database);
    database.ExecSQL(sql);
    IBCommit(database);
  } catch (const std::exception& e) {
    RaiseWith("Error running SQL", sql, e);
  }
  return true;
}

int64_t IBGetIntegerFromSQL(const std::string& sql, TDBConnection& database) {
  try {
    return FirstIntegerOf(sql, database);
  } catch (const std::exception& e) {
    RaiseWith("Error running SQL", sql, e);
  }
}

void IBGetValueFromSQL(const std::string& sql, TDBConnection& database, Variant& value) {
  value = Variant::Null();
  try {
    auto query = database.OpenQuery(sql);
    if (!query->Eof() && query->FieldCount() > 0) value = query->FieldValue(0);
    query->Close();
  } catch (const std::exception& e) {
    RaiseWith("Error running SQL", sql, e);
  }
}

bool IBTestSQL(const std::string& sql, TDBConnection& database) {
  try {
    StartIfInactive(database);
    auto query = database.OpenQuery(sql);
    query->Close();
    database.Rollback();
  } catch (const std::exception& e) {
    RaiseWith("Error testing SQL", sql, e);
  }
  return true;
}

bool IBTableExists(const std::string& name, TDBConnection& database) {
  try {
    database.DescribeTable(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void IBStartDropTransaction(TDBConnection& database, int attempt) {
  if (database.InTransaction()) database.Commit();
  // On a server the garbage collector holds a table it was told of (rows
  // this session changed) and lets it go only to a drop that waits for it:
  // the first attempt waits a moment, the later ones (the table in use by
  // another session) fail at once as before.
  database.SetLockTimeout(attempt == 1 ? DropLockWaitSeconds : 0);
  try {
    database.StartTransaction();
  } catch (...) {
    database.SetLockTimeout(0);
    throw;
  }
  database.SetLockTimeout(0);
}

bool IBIsPassingDropRefusal(const std::exception& e) {
  // "In use" passes once the engine's own work on the table (its garbage
  // collection) ends; a conflict once another process's change commits.
  return LowerCase(e.what()).find("is in use") != std::string::npos || IsRowWriteConflict(e);
}

void IBPauseBeforeDropAttempt(int attempt) {
  PauseBeforeAttempt(attempt);
}

std::vector<std::string> IBDropIndexStatements(const std::string& table, TDBConnection& database) {
  // A name written without quotes is stored upper-cased.
  const bool quoted = table.size() > 1 && table.front() == '"' && table.back() == '"';
  std::string stored = quoted ? table.substr(1, table.size() - 2) : UpperCase(table);
  if (quoted) stored = ReplaceAll(stored, "\"\"", "\"");
  auto query = database.Prepare(
      "SELECT TRIM(I.RDB$INDEX_NAME), TRIM(C.RDB$CONSTRAINT_NAME), TRIM(C.RDB$CONSTRAINT_TYPE) "
      "FROM RDB$INDICES I LEFT JOIN RDB$RELATION_CONSTRAINTS C ON C.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
      "WHERE I.RDB$RELATION_NAME = :name AND COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0");
  query->SetParam("name", stored);
  std::vector<std::string> foreignKeys, others;
  auto quote = [](const std::string& name) { return "\"" + ReplaceAll(name, "\"", "\"\"") + "\""; };
  for (query->Open(); !query->Eof(); query->Next()) {
    const std::string index = VarToStr(query->FieldValue(0));
    const Variant constraint = query->FieldValue(1);
    if (constraint.IsNull())
      others.push_back("DROP INDEX " + quote(index));
    else
      (VarToStr(query->FieldValue(2)) == "FOREIGN KEY" ? foreignKeys : others)
          .push_back("ALTER TABLE " + table + " DROP CONSTRAINT " + quote(VarToStr(constraint)));
  }
  query->Close();
  foreignKeys.insert(foreignKeys.end(), others.begin(), others.end());
  return foreignKeys;
}

bool IBIsDamagedFileRefusal(const std::exception& e) {
  if (const auto* error = dynamic_cast<const EDatabaseError*>(&e))
    if (error->SQLState() == "XX001") return true;
  const std::string message = LowerCase(e.what());
  return message.find("database file appears corrupt") != std::string::npos ||
         message.find("internal firebird consistency check") != std::string::npos;
}

bool IBDropTable(const std::string& name, TDBConnection& database) {
  for (int attempt = 1;; ++attempt) {
    try {
      IBStartDropTransaction(database, attempt);
      // The indexes' drop commits before the table's starts (see
      // IBDropIndexStatements). An index the connection's own compiled
      // statements still use is refused alone: the table's drop takes it.
      try {
        const std::vector<std::string> indexDrops = IBDropIndexStatements(name, database);
        for (const std::string& statement : indexDrops)
          database.ExecSQL(statement);
        if (!indexDrops.empty()) IBStartDropTransaction(database, attempt);
      } catch (const std::exception& e) {
        if (IBIsDamagedFileRefusal(e)) throw;
        RollbackQuietly(database);
        IBStartDropTransaction(database, attempt);
      }
      database.ExecSQL("drop table " + name);
      database.Commit();
      return true;
    } catch (const std::exception& e) {
      const std::string message = e.what();
      if (IBIsPassingDropRefusal(e)) {
        RollbackQuietly(database);
        if (attempt < IBDropAttempts) {
          PauseBeforeAttempt(attempt);
          continue;
        }
        if (LowerCase(message).find("is in use") != std::string::npos) return false;
      }
      // The connection's next work starts a transaction of its own.
      RollbackQuietly(database);
      return message.find("not exist") != std::string::npos;
    }
  }
}

bool IBMakeTable(const std::string& name, const std::string& ddl, TDBConnection& database) {
  return MakeTable(name, ddl, database, "Error creating table");
}

bool IBMakeTempTable(const std::string& name, const std::string& ddl, TDBConnection& database) {
  return MakeTable(name, ddl, database, "Unable to create  temp table");
}

bool IBPrepareTable(const std::string& name, const std::string& ddl, TDBConnection& database) {
  const std::string sql = CreateTableSQL(name, ddl);
  try {
    database.Prepare(sql, false);
  } catch (const std::exception& e) {
    throw Exception("Error preparing temp table" + SQLLinesText(sql) + "\r\n" + e.what());
  }
  return true;
}

bool IsRowWriteConflict(const std::exception& e) {
  const std::string message = LowerCase(e.what());
  return message.find("update conflicts with concurrent update") != std::string::npos ||
         message.find("lock conflict on no wait transaction") != std::string::npos ||
         message.find("deadlock") != std::string::npos;
}

std::string IBProcedureSourceSQL(const std::string& name) {
  return "select RDB$PROCEDURE_SOURCE, RDB$PROCEDURE_INPUTS, RDB$PROCEDURE_OUTPUTS from RDB$PROCEDURES where "
         "RDB$PROCEDURE_NAME=" +
         QuoteSQLStringOrNull(name);
}

std::string IBProcedureParamsSQL(const std::string& name) {
  return JoinLines(
      {"select p.rdb$parameter_name,", "p.rdb$parameter_type,", "f.rdb$field_type,", "t.rdb$type_name,",
       "f.rdb$field_length", "from rdb$procedure_parameters p, rdb$fields f, rdb$types t",
       "where p.rdb$field_source=f.rdb$field_name",
       "AND p.rdb$procedure_name = " + QuoteSQLStringOrNull(name), "AND f.rdb$field_type=t.rdb$type",
       "AND t.rdb$field_name = 'RDB$FIELD_TYPE'", "order by rdb$parameter_type, rdb$parameter_number"});
}

bool ReadIBProcedureSource(TDBConnection& database, const std::string& sql, std::vector<std::string>& source,
                           int& inputCount, int& outputCount) {
  source.clear();
  auto query = database.OpenQuery(sql);
  if (query->Eof()) return false;
  inputCount = static_cast<int>(query->FieldValue(1).IsNull() ? 0 : query->FieldValue(1).AsInteger());
  outputCount = static_cast<int>(query->FieldValue(2).IsNull() ? 0 : query->FieldValue(2).AsInteger());
  source = SplitLines(VarToStr(query->FieldValue(0)));
  query->Close();
  return true;
}

bool ReadIBProcedureParams(TDBConnection& database, const std::string& sql,
                           std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                           std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes) {
  inputNames.clear();
  inputTypes.clear();
  outputNames.clear();
  outputTypes.clear();
  auto query = database.OpenQuery(sql);
  bool any = false;
  for (; !query->Eof(); query->Next()) {
    any = true;
    // Catalogue names are fixed-width texts padded with blanks.
    std::string typeText = RightTrimmed(query->FieldValue(3));
    const int64_t fieldType = query->FieldValue(2).IsNull() ? 0 : query->FieldValue(2).AsInteger();
    if (fieldType == 14 || fieldType == 37 || fieldType == 40)
      typeText += " (" + VarToStr(query->FieldValue(4)) + ")";
    const bool input = !query->FieldValue(1).IsNull() && query->FieldValue(1).AsInteger() == 0;
    (input ? inputNames : outputNames).push_back(RightTrimmed(query->FieldValue(0)));
    (input ? inputTypes : outputTypes).push_back(typeText);
  }
  query->Close();
  return any;
}

bool IBGetStoredProcSource(const std::string& name, std::vector<std::string>& source, int& inputCount,
                           int& outputCount, TDBConnection& database) {
  const std::string sql = IBProcedureSourceSQL(name);
  try {
    return ReadIBProcedureSource(database, sql, source, inputCount, outputCount);
  } catch (const std::exception& e) {
    RaiseWith("Error reading stored procedure", sql, e);
  }
}

bool IBGetProcedureParams(TDBConnection& database, const std::string& name,
                          std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                          std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes) {
  const std::string sql = IBProcedureParamsSQL(name);
  try {
    return ReadIBProcedureParams(database, sql, inputNames, inputTypes, outputNames, outputTypes);
  } catch (const std::exception& e) {
    RaiseWith("Error retrieving stored procedure parameter information", sql, e);
  }
}

void GetIBDatabaseInfo(TDBConnection& database, std::vector<std::string>& lines, const std::set<int>& items) {
  lines.clear();
  const TDatabaseInfo info = database.GetDatabaseInfo();
  auto wanted = [&items](int item) { return items.count(ibiAll) > 0 || items.count(item) > 0; };
  auto number = [&](int item, const std::string& label, int64_t value) {
    if (wanted(item)) lines.push_back(label + IntToStr(value));
  };
  auto text = [&](int item, const std::string& label, const std::string& value) {
    if (wanted(item)) lines.push_back(label + value);
  };
  auto flag = [&](int item, const std::string& label, bool value) {
    text(item, label, value ? "True" : "False");
  };
  auto counters = [&](int item, const std::string& heading) {
    if (!wanted(item)) return;
    auto found = info.TableCounters.find(heading);
    if (found == info.TableCounters.end() || found->second.empty()) return;
    lines.push_back(heading);
    for (const auto& [table, count] : found->second)
      lines.push_back("  " + table + " = " + IntToStr(count));
  };
  number(ibiAllocation, "Pages Allocated = ", info.PagesAllocated);
  counters(ibiBackoutCount, "BACKOUTS");
  number(ibiBaseLevel, "Base Level = ", info.BaseLevel);
  number(ibiCurrentMemory, "Current Memory = ", info.CurrentMemory);
  text(ibiDBFileName, "Filename = ", info.FileName);
  text(ibiDBSiteName, "Server = ", info.SiteName);
  number(ibiDBSQLDialect, "Dialect = ", info.Dialect);
  counters(ibiDeleteCount, "DELETES");
  counters(ibiExpungeCount, "EXPUNGES");
  number(ibiFetches, "Fetches = ", info.Fetches);
  flag(ibiForcedWrites, "Forced Writes = ", info.ForcedWrites);
  counters(ibiInsertCount, "INSERTS");
  number(ibiMarks, "Writes to Memory Buffer = ", info.Marks);
  number(ibiMaxMemory, "Max Memory Used = ", info.MaxMemory);
  flag(ibiNoReserve, "No Reserve = ", info.NoReserve);
  number(ibiNumBuffers, "Number of Buffers = ", info.Buffers);
  text(ibiODSVersion,
       "On Disk Structure Version = ", IntToStr(info.OdsMajor) + "." + IntToStr(info.OdsMinor));
  number(ibiFileSize, "File Size = ", info.PageSize * info.PagesAllocated);
  number(ibiPageSize, "Page Size = ", info.PageSize);
  counters(ibiPurgeCount, "PURGES");
  counters(ibiReadIdxCount, "INDEX READS");
  flag(ibiReadOnly, "Read Only = ", info.ReadOnly);
  number(ibiReads, "Reads = ", info.Reads);
  counters(ibiReadSeqCount, "SEQUENTIAL READS");
  number(ibiSweepInterval, "Sweep Interval = ", info.SweepInterval);
  counters(ibiUpdateCount, "UPDATES");
  if (wanted(ibiUserNames)) {
    lines.push_back("ATTACHED USERS");
    for (const std::string& user : info.AttachedUsers)
      lines.push_back("  " + user);
  }
  text(ibiVersion, "DB Version = ", info.Version);
  number(ibiWrites, "Writes = ", info.Writes);
}
