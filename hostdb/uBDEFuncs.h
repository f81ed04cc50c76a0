#pragma once
// The routines of hosts reached through the desktop-database access kind. Here
// such a host is an SQLite database file (the host's alias names it). Each
// routine works on the host's connection and builds its own short-lived
// statement. Failures raise Exception with the routine's text, the statement's
// lines and the engine's message.

#include <string>
#include <vector>

#include "platform/db/ksDBConnection.h"

bool BDEExecSQL(const std::string& sql, TDBConnection& database);
// The first field of the first row as an integer; 0 without rows or for Null.
int64_t BDEGetIntegerFromSQL(const std::string& sql, TDBConnection& database);
// Never raises: a table that cannot be opened gives false.
bool BDETableExists(const std::string& name, TDBConnection& database);
// Creates the table and grants it to PUBLIC; false, running nothing, when the
// table exists already. SQLite has no grants, so there the grant is left out.
bool BDEMakeTable(const std::string& name, const std::string& ddl, TDBConnection& database);
// kind is the host's IntDBType: 0 makes a "CREATE TEMP TABLE". A failing grant is ignored.
bool BDEMakeTempTable(const std::string& name, const std::string& ddl, TDBConnection& database, int kind);
// Checks the definition by preparing the statement; nothing is created.
bool BDEPrepareTable(const std::string& name, const std::string& ddl, TDBConnection& database, int kind);

// Catalogue texts of InterBase databases (kind 1); false for any other kind.
bool BDEGetStoredProcSource(const std::string& name, TDBConnection& database,
                            std::vector<std::string>& source, int& inputCount, int& outputCount, int kind);
bool BDEGetViewSource(const std::string& name, TDBConnection& database, std::vector<std::string>& source,
                      int kind);
bool BDEGetProcedureParams(const std::string& name, TDBConnection& database,
                           std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                           std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes,
                           int kind);

// Whether the connection reaches SQLite (directly or through ODBC), which keeps no grants.
bool DatabaseIsSQLite(TDBConnection& database);
