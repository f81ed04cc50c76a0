// Permissions and pass keys on an embedded Firebird program database made by
// the program's own schema script.

#include <cstdlib>

#include "tests/hostdb/PermissionsCases.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/ProgramDBTemplate.h"

void ConnectPermissionsDatabase(THostDataBase& database, const TTempDir& folder) {
  ConnectProgramDBCopy(database, folder);
}

void RefuseInserts(TDataModuleSQL& dm) {
  dm.ExecSQL("CREATE TRIGGER KS_REFUSE_FLAG FOR KSSQLPERMISSIONS BEFORE INSERT AS BEGIN "
             "IF (NEW.FLAG = 5) THEN NEW.OBJECTID = NULL; END");
  dm.ExecSQL("CREATE TRIGGER KS_REFUSE_KEY FOR KSPASSWORDS BEFORE INSERT AS BEGIN "
             "IF (NEW.USERID = 666) THEN NEW.USERID = NULL; END");
}
