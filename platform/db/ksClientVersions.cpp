/*
 * Asks the SQLite, Firebird and ODBC libraries for their versions and turns the answers into lines
 * of text. ProgramVersionText puts the program's own line first, then the engines' lines, then the
 * caller's extra entries.
 */
#include "platform/db/ksClientVersions.h"

#include <ibase.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include "foundation/ksAppPaths.h"
#include "foundation/ksOSUtilities.h"

namespace {

// The driver manager answers SQL_DM_VER on a connection handle that has
// not connected; an empty text when it cannot.
std::string ODBCDriverManagerVersion() {
  SQLHENV environment = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) return "";
  std::string version;
  // The ODBC version has to be set on the environment first; without it no connection handle can
  // be allocated from it.
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC connection = SQL_NULL_HDBC;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
    char buffer[64] = {};
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DM_VER, buffer, sizeof buffer, &length))) version = buffer;
    // An environment cannot be freed while a connection handle still belongs to it, so the
    // connection goes first.
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  return version;
}

} // namespace

std::vector<TClientVersion> EngineClientVersions() {
  char firebird[128] = {};
  isc_get_client_version(firebird);
  std::string odbc = ODBCDriverManagerVersion();
  // An empty text means a handle or the version query failed; the line then ends in "unknown".
  return {{"SQLite", sqlite3_libversion()},
          {"Firebird client", firebird},
          {"ODBC driver manager", odbc.empty() ? "unknown" : odbc}};
}

std::string ProgramVersionText(const std::string& program, const std::vector<TClientVersion>& extra) {
  std::string text = program + " " + GetFileVersionString(GetExeName()) + "\n";
  for (const TClientVersion& entry : EngineClientVersions())
    text += entry.Name + " " + entry.Version + "\n";
  for (const TClientVersion& entry : extra)
    text += entry.Name + " " + entry.Version + "\n";
  return text;
}
