#pragma once
// The routines of hosts reached through the ADO access kind, which here is an
// ODBC connection (SQL Server through FreeTDS, PostgreSQL, SQLite). Each
// routine builds its own short-lived statement on the connection. Failures
// raise Exception with the routine's text, the statement's lines where the
// routine shows them, and the engine's message.

#include <string>
#include <vector>

#include "foundation/ksVariants.h"
#include "platform/db/ksDBConnection.h"

bool ADOExecSQL(const std::string& sql, TDBConnection& connection);
// The first field of the first row as an integer; 0 without rows or for Null.
int64_t ADOGetIntegerFromSQL(const std::string& sql, TDBConnection& connection);
// The first field of the first row; Null without rows.
void ADOGetValueFromSQL(const std::string& sql, TDBConnection& connection, Variant& value);
bool ADOTestSQL(const std::string& sql, TDBConnection& connection);
bool ADOTableExists(const std::string& name, TDBConnection& connection);
// type is the SQL Server object type ("U" table, "V" view, "P" procedure).
// Servers without the SQL Server catalogue answer through the ODBC catalogue.
bool ADOObjectExists(const std::string& name, const std::string& type, TDBConnection& connection);
// Never raises: a missing table gives true, any other failure false.
bool ADODropTable(const std::string& name, TDBConnection& connection);
bool ADOMakeTable(const std::string& name, const std::string& ddl, TDBConnection& connection);
bool ADOMakeTempTable(const std::string& name, const std::string& ddl, TDBConnection& connection);
// Checks the definition by preparing the statement; nothing is created.
bool ADOPrepareTable(const std::string& name, const std::string& ddl, TDBConnection& connection);

// Blobs of one row, addressed by keyColumn = keyValue (the value quoted as SQL text).
void ADOReadTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                     const std::string& blobColumn, TDBConnection& connection, std::string& text);
// False, writing no file, when no row matches.
bool ADOReadTextBlobToFile(const std::string& table, const std::string& keyColumn,
                           const std::string& keyValue, const std::string& blobColumn,
                           const std::string& fileName, TDBConnection& connection);
bool ADOReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                             const std::string& keyValue, const std::string& blobColumn,
                             const std::string& fileName, TDBConnection& connection);
// Inserts the row when none matches, updates it otherwise; true when a row was written.
bool ADOWriteTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                      const std::string& blobColumn, const std::string& text, TDBConnection& connection);
bool ADOWriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                              const std::string& keyValue, const std::string& blobColumn,
                              const std::string& fileName, TDBConnection& connection);
bool ADOWriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                const std::string& keyValue, const std::string& blobColumn,
                                const std::string& fileName, TDBConnection& connection);

// The source text of a stored procedure (the part of the name before a ";"
// group number), read through the same connection: SQL Server's definition
// text, PostgreSQL's function definition; empty for other servers.
void ADOGetStoredProcText(const std::string& name, std::vector<std::string>& lines, int& inputCount,
                          int& outputCount, TDBConnection& connection);
// The procedure's parameters: inputs in the input lists, outputs (output and
// input-output parameters) in the output lists; the type text carries the
// length in brackets when there is one.
void ADOGetProcedureParams(TDBConnection& connection, const std::string& name,
                           std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                           std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes);

enum class TODBCServerKind { Other, SQLServer, PostgreSQL, SQLite };
// The kind of server behind an ODBC connection, from the name it gives itself.
TODBCServerKind ODBCServerKind(TDBConnection& connection);

// The ODBC form of a connection string. ODBC strings are returned as given;
// OLE DB strings of SQL Server (Provider, Data Source, Initial Catalog,
// User ID, Password) become FreeTDS strings, and those of the OLE DB provider
// for ODBC become DSN strings. Raises for other OLE DB providers.
std::string ADOConnectionStringToODBC(const std::string& connectionString);
