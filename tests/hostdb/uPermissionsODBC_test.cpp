// Permissions and pass keys on a program database reached through ODBC
// (SQLite's driver).

#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/PermissionsCases.h"

void ConnectPermissionsDatabase(THostDataBase& database, const TTempDir& folder) {
  const std::string file = folder.File("program.db");
  CreateSQLiteDatabase(file);
  database.Interface = dbiADO;
  database.IntDBType = 4;
  database.ConnectionString = "Driver=SQLite3;Database=" + file + ";StepAPI=1";
  database.Connect("", "");
  database.HostExecSQL("CREATE TABLE KSSQLPERMISSIONS (OBJECTID INTEGER NOT NULL, USERID INTEGER NOT NULL, "
                       "FLAG INTEGER, PRIMARY KEY (OBJECTID, USERID))");
  database.HostExecSQL(
      "CREATE TABLE KSPASSWORDS (USERID INTEGER NOT NULL PRIMARY KEY, PASSKEY VARCHAR(1024))");
}

void RefuseInserts(TDataModuleSQL& dm) {
  dm.ExecSQL("CREATE TRIGGER KS_REFUSE_FLAG BEFORE INSERT ON KSSQLPERMISSIONS WHEN NEW.FLAG = 5 "
             "BEGIN SELECT RAISE(ABORT, 'flag refused'); END");
  dm.ExecSQL("CREATE TRIGGER KS_REFUSE_KEY BEFORE INSERT ON KSPASSWORDS WHEN NEW.USERID = 666 "
             "BEGIN SELECT RAISE(ABORT, 'key refused'); END");
}
