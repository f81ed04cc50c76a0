// Scripts and the queries they lock on an SQLite program database reached
// through ODBC.

#include "tests/engine/ScriptCases.h"
#include "tests/support/TestHosts.h"

// Makes the SQLite file program.db in the given folder, connects to it through ODBC and creates
// the query file and lock tables. A failed connection returns before any table is made, because
// ASSERT_TRUE leaves only this function; the caller carries on.
void ConnectScriptStore(THostDataBase& database, const TTempDir& folder) {
  ASSERT_TRUE(ConnectTestHost(database, TTestEngine::ODBCSQLite,
                              NewTestHostDatabase(TTestEngine::ODBCSQLite, folder.File("program.db"))));
  for (const char* ddl :
       {"CREATE TABLE KSSQLFILES (SQLID INTEGER PRIMARY KEY AUTOINCREMENT, SQLNAME VARCHAR(255) UNIQUE, GUID "
        "VARCHAR(38), QUERYPUBLISHED CHAR(1), CATEGORYID INTEGER, RUNDATE TIMESTAMP, RUNTIME VARCHAR(10), "
        "QUERYVERSION NUMERIC(9, 2), EDITDATE TIMESTAMP, ISTEMPLATE CHAR(1))",
        "CREATE TABLE KSSQLLOCKS (SQLID INTEGER NOT NULL PRIMARY KEY, USERID INTEGER, LOCKDATE DATE, "
        "LOCKTIME VARCHAR(10))"})
    database.HostExecSQL(ddl);
}
