/*
 * Runs SQL and makes tables on a database connection, and reads the source and parameters of
 * InterBase procedures and views. The dialect passed in decides whether a temporary table uses the
 * engine's own kind, and the source and parameter routines return false at once for a dialect that
 * is not InterBase. SQL for the InterBase catalogue and the reading of its procedure rows come
 * from shared helpers. Engine errors are raised again with the statement's lines added, except
 * where a failure is itself the answer, as in BDETableExists.
 */
#include "hostdb/uBDEFuncs.h"

#include "foundation/ksParseData.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uIBFuncs.h"

namespace {

std::string CreateTableSQL(const std::string& name, const std::string& ddl, const TSQLDialect& dialect) {
  return (dialect.HasEngineTempTables() ? "CREATE TEMP TABLE " : "CREATE TABLE ") + name + "\r\n(" + ddl +
         ")";
}

} // namespace

bool DatabaseIsSQLite(TDBConnection& database) {
  if (database.Engine() == TDBEngine::SQLite) return true;
  // Other engines are ruled out before the version is asked for, so they need no call for database
  // information.
  if (database.Engine() != TDBEngine::ODBC) return false;
  return StartsText("SQLite", database.GetDatabaseInfo().Version);
}

bool BDEExecSQL(const std::string& sql, TDBConnection& database) {
  try {
    database.ExecSQL(sql);
  } catch (const std::exception& e) {
    throw Exception("Eror running SQL\r\n" + SQLLinesText(sql) + e.what());
  }
  return true;
}

int64_t BDEGetIntegerFromSQL(const std::string& sql, TDBConnection& database) {
  try {
    return FirstIntegerOf(sql, database);
  } catch (const std::exception& e) {
    throw Exception("Error running SQL\r\n" + SQLLinesText(sql) + "\r\n" + e.what());
  }
}

// Judges by whether the table can be described, so a failure of any other kind also reads as
// absent. BDEMakeTable then goes on to its CREATE.
bool BDETableExists(const std::string& name, TDBConnection& database) {
  try {
    database.DescribeTable(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool BDEMakeTable(const std::string& name, const std::string& ddl, TDBConnection& database) {
  // An existing table is left as it is, whatever its columns, and false tells the caller that
  // nothing was made.
  if (BDETableExists(name, database)) return false;
  std::string sql = CreateTableSQL(name, ddl, 1);
  try {
    database.ExecSQL(sql);
    if (!DatabaseIsSQLite(database)) {
      // sql is reused so that the handler below shows the statement that failed. If that is the
      // GRANT, the CREATE has already run.
      sql = "GRANT ALL ON " + name + " TO PUBLIC";
      database.ExecSQL(sql);
    }
  } catch (const std::exception& e) {
    throw Exception("Error creating table " + name + "\r\n" + SQLLinesText(sql) + e.what());
  }
  return true;
}

bool BDEMakeTempTable(const std::string& name, const std::string& ddl, TDBConnection& database,
                      const TSQLDialect& dialect) {
  const std::string sql = CreateTableSQL(name, ddl, dialect);
  try {
    database.ExecSQL(sql);
  } catch (const std::exception& e) {
    throw Exception("Error making table\r\n" + SQLLinesText(sql) + e.what());
  }
  // SQLite has no grants: the statement would only fail.
  if (database.Engine() == TDBEngine::SQLite) return true;
  try {
    database.ExecSQL("GRANT ALL ON " + name + " TO PUBLIC");
  } catch (const std::exception&) {
    // The table is there; a database without grants is no failure.
  }
  return true;
}

bool BDEPrepareTable(const std::string& name, const std::string& ddl, TDBConnection& database,
                     const TSQLDialect& dialect) {
  const std::string sql = CreateTableSQL(name, ddl, dialect);
  try {
    // Uses the same text as BDEMakeTempTable, so a definition is checked in the form it would
    // later be run in.
    database.Prepare(sql, false);
  } catch (const std::exception& e) {
    throw Exception("Error preparing temp table" + SQLLinesText(sql) + "\r\n" + e.what());
  }
  return true;
}

bool BDEGetStoredProcSource(const std::string& name, TDBConnection& database,
                            std::vector<std::string>& source, int& inputCount, int& outputCount,
                            const TSQLDialect& dialect) {
  // Returns before the output arguments are touched, so for other dialects they keep what the
  // caller put in them.
  if (!dialect.IsInterBase()) return false;
  const std::string sql = IBProcedureSourceSQL(name);
  try {
    return ReadIBProcedureSource(database, sql, source, inputCount, outputCount);
  } catch (const std::exception& e) {
    throw Exception("Error retrieving stored procedure parameter information\r\n" + SQLLinesText(sql) +
                    "\r\n" + e.what());
  }
}

bool BDEGetViewSource(const std::string& name, TDBConnection& database, std::vector<std::string>& source,
                      const TSQLDialect& dialect) {
  if (!dialect.IsInterBase()) return false;
  const std::string sql =
      "select RDB$VIEW_SOURCE from RDB$RELATIONS where RDB$RELATION_NAME = " + QuoteSQLStringOrNull(name);
  try {
    // Cleared before the query, so a name that is not found returns false with an empty list.
    source.clear();
    auto query = database.OpenQuery(sql);
    if (query->Eof()) return false;
    // Finding the relation is enough for true, even when its source is Null, as it is for a plain
    // table. InterBase stores unquoted names in upper case, so the name must be passed as stored.
    source = SplitLines(VarToStr(query->FieldValue(0)));
    query->Close();
    return true;
  } catch (const std::exception& e) {
    throw Exception("Error retrieving relation parameter information\r\n" + SQLLinesText(sql) + "\r\n" +
                    e.what());
  }
}

bool BDEGetProcedureParams(const std::string& name, TDBConnection& database,
                           std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                           std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes,
                           const TSQLDialect& dialect) {
  if (!dialect.IsInterBase()) return false;
  const std::string sql = IBProcedureParamsSQL(name);
  try {
    return ReadIBProcedureParams(database, sql, inputNames, inputTypes, outputNames, outputTypes);
  } catch (const std::exception& e) {
    throw Exception("Error retrieving stored procedure parameter information\r\n" + SQLLinesText(sql) +
                    "\r\n" + e.what());
  }
}
