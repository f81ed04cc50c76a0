#pragma once
// The routines of hosts reached through the desktop-database access kind. Here
// such a host is an SQLite database file (the host's alias names it). Each
// routine works on the host's connection and builds its own short-lived
// statement. Failures raise Exception with the routine's text, the statement's
// lines and the engine's message.

#include <string>
#include <vector>

#include "hostdb/uSQLDialect.h"
#include "platform/db/ksDBConnection.h"

bool BDEExecSQL(const std::string& sql, TDBConnection& database);
// The first field of the first row as an integer; 0 without rows or for Null.
int64_t BDEGetIntegerFromSQL(const std::string& sql, TDBConnection& database);
// Never raises: a table that cannot be opened gives false.
bool BDETableExists(const std::string& name, TDBConnection& database);
// Creates the table and grants it to PUBLIC; false, running nothing, when the
// table exists already. SQLite has no grants, so there the grant is left out.
bool BDEMakeTable(const std::string& name, const std::string& ddl, TDBConnection& database);
// A dialect with the engine's own temporary tables makes a "CREATE TEMP TABLE".
// A failing grant is ignored.
bool BDEMakeTempTable(const std::string& name, const std::string& ddl, TDBConnection& database,
                      const TSQLDialect& dialect);
// Checks the definition by preparing the statement; nothing is created.
bool BDEPrepareTable(const std::string& name, const std::string& ddl, TDBConnection& database,
                     const TSQLDialect& dialect);

// Catalogue texts of InterBase databases; false for any other dialect.
bool BDEGetStoredProcSource(const std::string& name, TDBConnection& database,
                            std::vector<std::string>& source, int& inputCount, int& outputCount,
                            const TSQLDialect& dialect);
bool BDEGetViewSource(const std::string& name, TDBConnection& database, std::vector<std::string>& source,
                      const TSQLDialect& dialect);
bool BDEGetProcedureParams(const std::string& name, TDBConnection& database,
                           std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                           std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes,
                           const TSQLDialect& dialect);

// Whether the connection reaches SQLite (directly or through ODBC), which keeps no grants.
bool DatabaseIsSQLite(TDBConnection& database);
