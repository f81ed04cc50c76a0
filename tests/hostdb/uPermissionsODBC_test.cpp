// Permissions and pass keys on a program database reached through ODBC
// (SQLite's driver).

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/PermissionsCases.h"
#include "tests/support/TestHosts.h"

// The tables are made by hand here with only the columns that permissions and pass keys need.
void ConnectPermissionsDatabase(THostDataBase& database, const TTempDir& folder) {
  ConnectTestHost(database, TTestEngine::ODBCSQLite,
                  NewTestHostDatabase(TTestEngine::ODBCSQLite, folder.File("program.db")));
  // The double key allows one flag for each pair of object and user.
  database.HostExecSQL("CREATE TABLE KSSQLPERMISSIONS (OBJECTID INTEGER NOT NULL, USERID INTEGER NOT NULL, "
                       "FLAG INTEGER, PRIMARY KEY (OBJECTID, USERID))");
  database.HostExecSQL(
      "CREATE TABLE KSPASSWORDS (USERID INTEGER NOT NULL PRIMARY KEY, PASSKEY VARCHAR(1024))");
}

// The triggers make two chosen inserts fail, flag 5 and user 666, and let others through. ABORT
// undoes the failing statement and returns an error.
void RefuseInserts(TDataModuleSQL& dm) {
  dm.ExecSQL("CREATE TRIGGER KS_REFUSE_FLAG BEFORE INSERT ON KSSQLPERMISSIONS WHEN NEW.FLAG = 5 "
             "BEGIN SELECT RAISE(ABORT, 'flag refused'); END");
  dm.ExecSQL("CREATE TRIGGER KS_REFUSE_KEY BEFORE INSERT ON KSPASSWORDS WHEN NEW.USERID = 666 "
             "BEGIN SELECT RAISE(ABORT, 'key refused'); END");
}
