// Scripts and the queries they lock on an embedded Firebird program database
// made by the program's own schema script.

#include "tests/engine/ScriptCases.h"
#include "tests/platform/FirebirdTestProcess.h"

void ConnectScriptStore(THostDataBase& database, const TTempDir& folder) {
  ASSERT_TRUE(ConnectProgramDBCopy(database, folder));
}
