// Query categories on an embedded Firebird program database made by the
// program's own schema script.

#include "tests/engine/QueryCatCases.h"
#include "tests/platform/FirebirdTestProcess.h"

void ConnectCategoryStore(THostDataBase& database, const TTempDir& folder) {
  ASSERT_TRUE(ConnectProgramDBCopy(database, folder));
}
