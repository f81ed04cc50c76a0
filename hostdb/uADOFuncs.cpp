/*
 * Runs statements, makes and looks up tables, moves blobs between rows and files, and reads
 * procedure details over a connection passed in by the caller. Many of the public routines are
 * thin shells: helpers in the unnamed namespace do the work, and the shell catches what they raise
 * and raises it again with its own text before the engine's message. Where servers differ,
 * ODBCServerKind or DatabaseIsSQLite picks the branch. Nothing is kept between calls.
 * ADOConnectionStringToODBC stands apart: it only rewrites text and needs no connection.
 */
#include "hostdb/uADOFuncs.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "foundation/ksFileUtilities.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uBDEFuncs.h"
#include "hostdb/uHostDBUtils.h"

namespace {

// Both texts go in as given: ddl is the column list without its outer brackets, and a name that
// needs quoting must arrive quoted. "T" with "ID int" gives CREATE TABLE T, a line break, then (ID
// int).
std::string CreateTableSQL(const std::string& name, const std::string& ddl) {
  return "CREATE TABLE " + name + "\r\n(" + ddl + ")";
}

// The key is compared as a text literal whatever the column's type, so a numeric key column relies
// on the server's own conversion. Reading, counting and updating share this condition and
// therefore address the same rows.
std::string RowCondition(const std::string& keyColumn, const std::string& keyValue) {
  return keyColumn + " = " + QuoteSQLStringOrNull(keyValue);
}

// Writes the bytes through a temporary file beside the target, renamed into
// place once complete.
void SaveToFile(const std::string& fileName, std::string_view bytes) {
  try {
    SafeSaveFile(fileName, bytes);
  } catch (const ESafeSaveError& e) {
    // Raised again as Exception so that the message names the target file; the blob routines then
    // put their own line in front of it.
    throw Exception("Unable to write " + fileName + ": " + e.Reason());
  }
}

// Callers load the file while building the argument for WriteBlob, so a file that cannot be read
// raises before any SQL has run.
std::string LoadFromFile(const std::string& fileName) {
  std::string content;
  if (!ReadFileBytes(fileName, content)) throw Exception("Cannot open file \"" + fileName + "\"");
  return content;
}

// The blob column of the addressed row; false when there is no row.
bool ReadBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
              const std::string& blobColumn, TDBConnection& connection, Variant& value) {
  auto query = connection.OpenQuery("select " + blobColumn + " from " + table + " where " +
                                    RowCondition(keyColumn, keyValue));
  // With no matching row, value stays as the caller passed it. When several rows match, only the
  // first one the server returns is read.
  if (query->Eof()) return false;
  value = query->FieldValue(0);
  query->Close();
  return true;
}

// A row whose blob is Null counts as found and gives an empty file. A missing row returns false
// before the file is touched, so an older file under that name stays.
bool ReadBlobToFile(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                    const std::string& blobColumn, const std::string& fileName, TDBConnection& connection) {
  Variant value;
  if (!ReadBlob(table, keyColumn, keyValue, blobColumn, connection, value)) return false;
  SaveToFile(fileName, value.IsNull() ? std::string() : value.AsBytes());
  return true;
}

// Counts the rows with the key, then inserts or updates. The two steps are separate statements, so
// a caller that needs them as one unit must hold a transaction around the call.
bool WriteBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
               const std::string& blobColumn, const Variant& content, TDBConnection& connection) {
  int64_t count = 0;
  try {
    // The query lives only inside this block, so it is gone before the writing statement is
    // prepared on the same connection.
    auto query =
        connection.OpenQuery("select count(*) from " + table + " where " + RowCondition(keyColumn, keyValue));
    if (!query->Eof() && !query->FieldValue(0).IsNull()) count = query->FieldValue(0).AsInteger();
  } catch (const std::exception&) {
    count = 0;
  }
  std::string sql;
  // The insert fills just the key and blob columns; other columns must allow Null or have a
  // default. The update changes every row that matches the key.
  if (count == 0)
    sql = JoinLines({"insert into " + table, "(" + keyColumn + "," + blobColumn + ")",
                     "values (" + QuoteSQLStringOrNull(keyValue) + "," + ":vcontent2 )"});
  else
    sql = JoinLines({"update " + table, "set " + blobColumn + " = :vcontent2",
                     "where " + RowCondition(keyColumn, keyValue)});
  auto statement = connection.Prepare(sql);
  // The content is bound as a parameter and not written into the SQL, so it needs no quoting and
  // may hold arbitrary bytes. The name must match the :vcontent2 marker in both statements.
  statement->SetParam("vcontent2", content);
  return statement->Execute() > 0;
}

// sql is handed back through the parameter and holds the statement being run, so when one fails
// ADOMakeTable can show whether it was the CREATE or the GRANT.
bool MakeTable(const std::string& name, const std::string& ddl, TDBConnection& connection, std::string& sql) {
  sql = CreateTableSQL(name, ddl);
  connection.ExecSQL(sql);
  // SQLite keeps no grants; the table is made all the same.
  if (DatabaseIsSQLite(connection)) return true;
  sql = "GRANT ALL ON " + name + " TO PUBLIC";
  connection.ExecSQL(sql);
  return true;
}

// Cuts at the first semicolon: "GetOrders;2" gives "GetOrders". A name that begins with a
// semicolon is returned whole, since cutting it would leave nothing.
std::string ProcedureName(const std::string& name) {
  const std::size_t semicolon = name.find(';');
  return semicolon != std::string::npos && semicolon >= 1 ? name.substr(0, semicolon) : name;
}

// A value written into an ODBC connection string: braced when it holds
// characters that would end or change the item.
std::string ODBCValue(const std::string& value) {
  // Leading or trailing spaces also call for braces, as they could be lost from a bare value.
  // Inside braces a closing brace is doubled: a;b} becomes {a;b}}}.
  if (value.find_first_of(";{}=") == std::string::npos && Trim(value) == value) return value;
  return "{" + ReplaceAll(value, "}", "}}") + "}";
}

} // namespace

TODBCServerKind ODBCServerKind(TDBConnection& connection) {
  // A native SQLite connection is known from its engine alone; only ODBC connections are asked for
  // their database information.
  if (connection.Engine() == TDBEngine::SQLite) return TODBCServerKind::SQLite;
  if (connection.Engine() != TDBEngine::ODBC) return TODBCServerKind::Other;
  const std::string version = connection.GetDatabaseInfo().Version;
  // SQL Server's name may stand anywhere in the version text, in any case, while the other two
  // must begin it.
  if (Pos("SQL SERVER", UpperCase(version)) > 0) return TODBCServerKind::SQLServer;
  if (StartsText("PostgreSQL", version)) return TODBCServerKind::PostgreSQL;
  if (StartsText("SQLite", version)) return TODBCServerKind::SQLite;
  return TODBCServerKind::Other;
}

bool ADOExecSQL(const std::string& sql, TDBConnection& connection) {
  try {
    connection.ExecSQL(sql);
  } catch (const std::exception& e) {
    throw Exception("Error running SQL\r\n" + SQLLinesText(sql) + "\r\n" + e.what());
  }
  return true;
}

int64_t ADOGetIntegerFromSQL(const std::string& sql, TDBConnection& connection) {
  try {
    return FirstIntegerOf(sql, connection);
  } catch (const std::exception& e) {
    throw Exception("Error getting Integer\r\n" + SQLLinesText(sql) + "\r\n" + e.what());
  }
}

void ADOGetValueFromSQL(const std::string& sql, TDBConnection& connection, Variant& value) {
  // Cleared before the query runs, so the caller's old value does not survive an empty result or
  // an error.
  value = Variant::Null();
  try {
    auto query = connection.OpenQuery(sql);
    if (!query->Eof() && query->FieldCount() > 0) value = query->FieldValue(0);
    query->Close();
  } catch (const std::exception& e) {
    throw Exception(std::string("Error running SQL\r\n\r\n") + e.what());
  }
}

// Opens the query and closes it without reading a row. The statement must be one that OpenQuery
// accepts; success is the only result, as a failure raises.
bool ADOTestSQL(const std::string& sql, TDBConnection& connection) {
  try {
    auto query = connection.OpenQuery(sql);
    query->Close();
  } catch (const std::exception& e) {
    throw Exception("Error testing SQL\r\n" + SQLLinesText(sql) + "\r\n" + e.what());
  }
  return true;
}

bool ADOTableExists(const std::string& name, TDBConnection& connection) {
  return ADOObjectExists(name, "U", connection);
}

bool ADOObjectExists(const std::string& name, const std::string& type, TDBConnection& connection) {
  // The catalogues hold names without brackets, so "[Order Lines]" is looked up as "Order Lines".
  const std::string bare = Trim(ReplaceAll(ReplaceAll(name, "[", ""), "]", ""));
  if (ODBCServerKind(connection) != TODBCServerKind::SQLServer) {
    // Only SQL Server has sysobjects; other servers list their objects through ODBC.
    std::vector<std::string> names;
    try {
      // A type other than these three leaves the list empty, and the answer is false.
      if (type == "U")
        names = connection.GetTableNames();
      else if (type == "V")
        names = connection.GetViewNames();
      else if (type == "P")
        names = connection.GetProcedureNames();
    } catch (const std::exception& e) {
      throw Exception(std::string("Error running SQL\r\n\r\n") + e.what());
    }
    // The whole list is fetched and compared here without regard to case, as the case a server
    // stores may differ from the case the caller uses.
    for (const std::string& candidate : names)
      if (SameText(candidate, bare)) return true;
    return false;
  }
  // Here type goes straight into the condition, so other sysobjects type codes work too, unlike in
  // the branch above. Whether case matters in the name depends on the database's collation.
  const std::string sql =
      JoinLines({"select count(*) from sysobjects", "where sysobjects.xtype = " + QuoteSQLStringOrNull(type),
                 "AND name = " + QuoteSQLStringOrNull(bare)});
  try {
    auto query = connection.OpenQuery(sql);
    const bool found =
        !query->Eof() && !query->FieldValue(0).IsNull() && query->FieldValue(0).AsInteger() > 0;
    query->Close();
    return found;
  } catch (const std::exception& e) {
    throw Exception("Error running SQL\r\n" + SQLLinesText(sql) + "\r\n" + e.what());
  }
}

bool ADODropTable(const std::string& name, TDBConnection& connection) {
  try {
    connection.ExecSQL("drop table " + name);
    return true;
  } catch (const std::exception& e) {
    // Engines report a missing table in different words, so the message text decides: one
    // containing "exist" in lower case, or one that IsMissingTableMessage recognises, counts as
    // dropped.
    const std::string message = e.what();
    return message.find("exist") != std::string::npos || IsMissingTableMessage(message);
  }
}

bool ADOMakeTable(const std::string& name, const std::string& ddl, TDBConnection& connection) {
  // Declared outside the try so that the handler can show the statement MakeTable had reached.
  std::string sql;
  try {
    return MakeTable(name, ddl, connection, sql);
  } catch (const std::exception& e) {
    throw Exception("Error creating table\r\n" + SQLLinesText(sql) + "\r\n" + e.what());
  }
}

// Runs the same statements as ADOMakeTable, so this is an ordinary table that stays until it is
// dropped. The error text leaves the statement out.
bool ADOMakeTempTable(const std::string& name, const std::string& ddl, TDBConnection& connection) {
  std::string sql;
  try {
    return MakeTable(name, ddl, connection, sql);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error making temp table\r\n") + e.what());
  }
}

bool ADOPrepareTable(const std::string& name, const std::string& ddl, TDBConnection& connection) {
  const std::string sql = CreateTableSQL(name, ddl);
  try {
    connection.Prepare(sql, false);
  } catch (const std::exception& e) {
    throw Exception("Error creating temp table\r\n" + SQLLinesText(sql) + "\r\n" + e.what());
  }
  return true;
}

void ADOReadTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                     const std::string& blobColumn, TDBConnection& connection, std::string& text) {
  // Cleared first, so a missing row and a Null blob both give an empty text; the caller cannot
  // tell them apart here.
  text.clear();
  try {
    Variant value;
    if (ReadBlob(table, keyColumn, keyValue, blobColumn, connection, value))
      text = value.IsNull() ? std::string() : value.AsBytes();
  } catch (const std::exception& e) {
    throw Exception(std::string("Error reading text blob\r\n") + e.what());
  }
}

bool ADOReadTextBlobToFile(const std::string& table, const std::string& keyColumn,
                           const std::string& keyValue, const std::string& blobColumn,
                           const std::string& fileName, TDBConnection& connection) {
  try {
    return ReadBlobToFile(table, keyColumn, keyValue, blobColumn, fileName, connection);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error saving text blob to file\r\n") + e.what());
  }
}

bool ADOReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                             const std::string& keyValue, const std::string& blobColumn,
                             const std::string& fileName, TDBConnection& connection) {
  try {
    return ReadBlobToFile(table, keyColumn, keyValue, blobColumn, fileName, connection);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error reading binary blob\r\n") + e.what());
  }
}

bool ADOWriteTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                      const std::string& blobColumn, const std::string& text, TDBConnection& connection) {
  try {
    return WriteBlob(table, keyColumn, keyValue, blobColumn, Variant(text), connection);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error writing text blob\r\n") + e.what());
  }
}

bool ADOWriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                              const std::string& keyValue, const std::string& blobColumn,
                              const std::string& fileName, TDBConnection& connection) {
  try {
    return WriteBlob(table, keyColumn, keyValue, blobColumn, Variant(LoadFromFile(fileName)), connection);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error writing text blob\r\n") + e.what());
  }
}

bool ADOWriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                const std::string& keyValue, const std::string& blobColumn,
                                const std::string& fileName, TDBConnection& connection) {
  try {
    // The bytes go in as a binary Variant, where the text routines pass a string; this is the one
    // difference from ADOWriteTextBlobFromFile besides the error text.
    return WriteBlob(table, keyColumn, keyValue, blobColumn, Variant::FromBytes(LoadFromFile(fileName)),
                     connection);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error writing binary blob\r\n") + e.what());
  }
}

void ADOGetStoredProcText(const std::string& name, std::vector<std::string>& lines, int& /*inputCount*/,
                          int& /*outputCount*/, TDBConnection& connection) {
  lines.clear();
  const std::string procedure = ProcedureName(name);
  std::string sql;
  switch (ODBCServerKind(connection)) {
  case TODBCServerKind::SQLServer:
    sql = "select OBJECT_DEFINITION(OBJECT_ID(" + QuoteSQLStringOrNull(procedure) + "))";
    break;
  case TODBCServerKind::PostgreSQL:
    // Functions can be overloaded, so several rows may match; ordering by oid makes the choice
    // stable, and only the first is read. The prokind test keeps out aggregates, for which
    // pg_get_functiondef raises an error.
    sql = "select pg_get_functiondef(p.oid) from pg_proc p where p.proname = " +
          QuoteSQLStringOrNull(procedure) +
          " and p.prokind in ('f', 'p') and pg_function_is_visible(p.oid) order by p.oid";
    break;
  default:
    // The lists were cleared above, so an unsupported server gives no lines and no error.
    return;
  }
  auto query = connection.OpenQuery(sql);
  if (!query->Eof()) lines = SplitLines(VarToStr(query->FieldValue(0)));
  query->Close();
}

void ADOGetProcedureParams(TDBConnection& connection, const std::string& name,
                           std::vector<std::string>& inputNames, std::vector<std::string>& inputTypes,
                           std::vector<std::string>& outputNames, std::vector<std::string>& outputTypes) {
  inputNames.clear();
  inputTypes.clear();
  outputNames.clear();
  outputTypes.clear();
  // The same flag chooses both lists, so a name and its type share an index and each pair of lists
  // stays equal in length.
  for (const TProcedureParam& param : connection.GetProcedureParams(ProcedureName(name))) {
    (param.Output ? outputNames : inputNames).push_back(param.Name);
    (param.Output ? outputTypes : inputTypes).push_back(param.TypeName);
  }
}

// Works in two passes because the provider may stand anywhere in the string and decides how the
// other items are read. "Provider=SQLOLEDB;Data Source=db1,1433;Initial Catalog=Sales" becomes
// "Driver={FreeTDS};Server=db1;Port=1433;Database=Sales". Items without a branch below are
// dropped.
std::string ADOConnectionStringToODBC(const std::string& connectionString) {
  const auto items = SplitConnectionString(connectionString);
  std::string provider;
  for (const auto& [key, value] : items)
    if (SameText(key, "Provider")) provider = value;
  if (provider.empty()) return connectionString;

  const std::string upper = UpperCase(provider);
  // Only the start is compared, so names with a version suffix such as "SQLOLEDB.1" match as well.
  const bool sqlServer =
      StartsText("SQLOLEDB", upper) || StartsText("SQLNCLI", upper) || StartsText("MSOLEDBSQL", upper);
  const bool odbc = StartsText("MSDASQL", upper);
  if (!sqlServer && !odbc) throw Exception("The OLE DB provider \"" + provider + "\" is not supported");

  // Written directly and not through add, because ODBCValue would wrap the braces in a second
  // pair.
  std::string result = sqlServer ? "Driver={FreeTDS}" : "";
  std::string extended;
  auto add = [&result](const std::string& key, const std::string& value) {
    if (!result.empty()) result += ";";
    result += key + "=" + ODBCValue(value);
  };
  for (const auto& [key, value] : items) {
    if (SameText(key, "Data Source") || SameText(key, "Server") || SameText(key, "Address") ||
        SameText(key, "Addr") || SameText(key, "Network Address")) {
      if (odbc) {
        // For the ODBC provider the data source is a DSN name, so a comma in it does not separate
        // a port.
        add("DSN", value);
        continue;
      }
      // "host,port" names the port after a comma.
      const std::size_t comma = value.find(',');
      if (comma == std::string::npos) {
        add("Server", value);
      } else {
        add("Server", Trim(value.substr(0, comma)));
        add("Port", Trim(value.substr(comma + 1)));
      }
    } else if (SameText(key, "Initial Catalog") || SameText(key, "Database")) {
      add("Database", value);
    } else if (SameText(key, "User ID") || SameText(key, "UID")) {
      add("UID", value);
    } else if (SameText(key, "Password") || SameText(key, "PWD")) {
      add("PWD", value);
    } else if (odbc && SameText(key, "Extended Properties")) {
      extended = value;
    }
  }
  // Appended without ODBCValue because it is itself a list of key=value items; bracing it would
  // turn the list into one value. It comes last wherever it stood in the input.
  if (!extended.empty()) result += (result.empty() ? "" : ";") + extended;
  return result;
}
