// Repositories between two SQLite program databases reached through ODBC.

#include "tests/engine/RepositoryCases.h"
#include "tests/support/TestHosts.h"

// Opens the SQLite file called name in the test folder as a program database over ODBC, and
// creates its six tables when the file was not there before. A second call with the same name
// therefore reconnects to what the first one left. A failed connection or statement is a fatal
// assertion, which returns from this function but not from its caller, so a test that needs the
// tables has to check for a fatal failure itself.
void ConnectRepositoryStore(THostDataBase& database, const TTempDir& folder, const std::string& name) {
  const std::string file = folder.File(name + ".db");
  // Asked before connecting, because opening an SQLite database can create its file, and a new one
  // would then look like an old one.
  const bool fresh = !fs::exists(file);
  TDBConnectParams params;
  if (fresh)
    params = NewTestHostDatabase(TTestEngine::ODBCSQLite, file);
  else
    params.Database = "Driver=SQLite3;Database=" + file + ";StepAPI=1";
  ASSERT_TRUE(ConnectTestHost(database, TTestEngine::ODBCSQLite, params));
  if (!fresh) return;
  for (const char* ddl :
       {"CREATE TABLE KSSQLCATEGORIES (CATEGORYID INTEGER PRIMARY KEY AUTOINCREMENT, PARENTCATEGORYID "
        "INTEGER, CATEGORYNAME VARCHAR(100), IMAGEINDEX INTEGER)",
        "CREATE TABLE KSSQLFILES (SQLID INTEGER PRIMARY KEY AUTOINCREMENT, SQLNAME VARCHAR(255) UNIQUE, GUID "
        "VARCHAR(38), QUERYPUBLISHED CHAR(1), CATEGORYID INTEGER, RUNDATE TIMESTAMP, RUNTIME VARCHAR(10), "
        "QUERYVERSION NUMERIC(9, 2), EDITDATE TIMESTAMP, ISTEMPLATE CHAR(1))",
        "CREATE TABLE KSSQLLOCKS (SQLID INTEGER NOT NULL PRIMARY KEY, USERID INTEGER, LOCKDATE DATE, "
        "LOCKTIME VARCHAR(10))",
        "CREATE TABLE KSSQLHELP (SQLHELPID INTEGER PRIMARY KEY AUTOINCREMENT, HELPNAME VARCHAR(255), GUID "
        "VARCHAR(38), DESCRIPTION VARCHAR(2000), PARAMTYPE VARCHAR(50), CATEGORY VARCHAR(100), HELPVERSION "
        "NUMERIC(9, 2), EDITDATE TIMESTAMP)",
        "CREATE TABLE KSINPUTFILES (FILENAME VARCHAR(255) NOT NULL PRIMARY KEY, FILECONTENT TEXT, SAVEDATE "
        "TIMESTAMP)",
        "CREATE TABLE KSOUTPUTFILES (FILENAME VARCHAR(255) NOT NULL PRIMARY KEY, FILECONTENT BLOB, SAVEDATE "
        "TIMESTAMP)"})
    ASSERT_TRUE(database.HostExecSQL(ddl)) << ddl;
}
